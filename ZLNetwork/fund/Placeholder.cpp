// The network library's sources arrive area by area; this keeps the library linkable until then.
namespace ZLNetwork {
int LibraryRevision() { return 1; }
}  // namespace ZLNetwork
