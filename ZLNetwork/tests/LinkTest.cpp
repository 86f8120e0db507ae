/*
 * Checks that the library links, loads and reports revision 1.
 */
#include <gtest/gtest.h>

namespace ZLNetwork {
int LibraryRevision();
}

TEST(ZLNetworkLink, LibraryLoads) { EXPECT_EQ(ZLNetwork::LibraryRevision(), 1); }
