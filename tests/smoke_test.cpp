/*
 * Checks one packed move word bit for bit.
 */
#include <gtest/gtest.h>

#include "board/board.h"

// Comparing the whole word covers the NoPiece arguments too.
TEST(Smoke, MoveWordLayout) {
  EXPECT_EQ(MakeMoveWord(G1, F3, Knight, NoPiece, NoPiece), 0x186395u);
}
