#pragma once
// A use count shared by the copies of a handle class that share one object. Not thread-safe: the copies
// belong to one thread at a time.
class UseCount {
 public:
  UseCount();
  UseCount(const UseCount& other);
  UseCount& operator=(const UseCount& other);  // as Reattach
  ~UseCount();

  int GetCount() const { return *m_pCount; }
  // Shares the other's count; true when this left the last use of its old count. Reattaching to the same count
  // changes nothing and gives false.
  bool Reattach(const UseCount& other);

 private:
  int* m_pCount;
};
