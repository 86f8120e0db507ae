/*
 * Keeps one malloc'd block that grows on demand, carries its old contents along when it moves, and
 * is freed with the object.
 */
#include <CantixCommon/CAutoMemBuf.h>

#include <cstdlib>
#include <cstring>

#include <CantixCommon/Log.h>

CAutoMemBuf::~CAutoMemBuf() { std::free(m_pBuf); }

char* CAutoMemBuf::AllocBuf(int bytes) {
  if (bytes <= 0) {
    melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", L"AutoMemBuf",
                      __LINE__, L"nNewLen > 0");
    return nullptr;
  }
  // A request that fits leaves the block alone; growing frees it and makes earlier pointers stale.
  if (m_nAlloc >= static_cast<size_t>(bytes)) return m_pBuf;
  // Rounds to a 2048 multiple strictly above the request: 100 gives 2048, 2048 gives 4096.
  const size_t size = (static_cast<size_t>(bytes) + 2048) / 2048 * 2048;
  char* bufNew = static_cast<char*>(std::malloc(size));
  if (!bufNew) {
    melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", L"AutoMemBuf",
                      __LINE__, L"pbufNew");
    return nullptr;
  }
  if (m_pBuf) std::memcpy(bufNew, m_pBuf, m_nAlloc);
  std::free(m_pBuf);
  m_pBuf = bufNew;
  m_nAlloc = size;
  return m_pBuf;
}
