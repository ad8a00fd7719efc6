/*
 * Checks that parseTextAnswer drops the spaces around a typed answer.
 */
#include "console/answers.h"

#include <gtest/gtest.h>

TEST(TextAnswer, Smoke) {
  EXPECT_EQ(parseTextAnswer("   HELLO   ").value, "HELLO");
}
