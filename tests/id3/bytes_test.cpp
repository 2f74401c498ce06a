#include <gtest/gtest.h>

#include "bytes.h"

TEST(ReadSize32, SyncSafeAndPlain) {
    const uint8_t b[] = {0, 0, 2, 1};
    EXPECT_EQ(id3::ReadSize32(b, true), 257u);
    EXPECT_EQ(id3::ReadSize32(b, false), 513u);
}
