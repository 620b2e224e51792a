// Stored passwords: the hash form, its salt, and the plain-value comparison.
#include <gtest/gtest.h>

#include <string>

#include "server/passwords.h"

namespace kelvo::test {
namespace {

using server::hash_password;
using server::is_password_hash;
using server::password_matches;

TEST(Passwords, HashIsArgon2idWithItsOwnSaltAndNeverHoldsThePassword) {
  const std::string password = "correct horse battery staple";
  std::string a = hash_password(password), b = hash_password(password);
  EXPECT_TRUE(a.starts_with("$argon2id$")) << a;
  EXPECT_TRUE(is_password_hash(a));
  EXPECT_NE(a, b);  // a fresh salt each time
  for (const std::string& h : {a, b}) {
    EXPECT_EQ(h.find(password), std::string::npos);
    EXPECT_EQ(h.find("battery"), std::string::npos);
  }
}

TEST(Passwords, HashIsMemoryHardAtInteractiveLimitsOrMore) {
  // "$argon2id$v=19$m=<KiB>,t=<passes>,p=<lanes>$..."
  std::string h = hash_password("x");
  auto m = h.find("m="), t = h.find(",t=");
  ASSERT_NE(m, std::string::npos);
  ASSERT_NE(t, std::string::npos);
  EXPECT_GE(std::stol(h.substr(m + 2)), 64L * 1024);  // 64 MiB
  EXPECT_GE(std::stol(h.substr(t + 3)), 2L);
}

struct MatchCase {
  const char* name;
  std::string stored_password;  // what AddUser was given, or the plain stored value
  bool hashed;
  std::string given;
  bool matches;
};

class PasswordMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(PasswordMatch, VerifiesHashesAndComparesPlainValuesExactly) {
  const MatchCase& c = GetParam();
  std::string stored = c.hashed ? hash_password(c.stored_password) : c.stored_password;
  EXPECT_EQ(password_matches(stored, c.given), c.matches);
}

const std::string long_text(100 * 1024, 'p');

INSTANTIATE_TEST_SUITE_P(
    Table, PasswordMatch,
    testing::Values(MatchCase{"hash_right", "s3cret", true, "s3cret", true},
                    MatchCase{"hash_wrong", "s3cret", true, "s3creT", false},
                    MatchCase{"hash_prefix_of_password", "s3cret", true, "s3cre", false},
                    MatchCase{"hash_empty_password", "", true, "", true},
                    MatchCase{"hash_empty_given", "s3cret", true, "", false},
                    MatchCase{"hash_nul_inside", std::string("a\0b", 3), true, std::string("a\0b", 3), true},
                    MatchCase{"hash_nul_truncation_refused", std::string("a\0b", 3), true, "a", false},
                    MatchCase{"hash_long", long_text, true, long_text, true},
                    MatchCase{"hash_long_one_off", long_text, true, long_text + "p", false},
                    MatchCase{"plain_right", "s3cret", false, "s3cret", true},
                    MatchCase{"plain_case_differs", "s3cret", false, "S3CRET", false},
                    MatchCase{"plain_prefix", "s3cret", false, "s3cre", false},
                    MatchCase{"plain_longer", "s3cret", false, "s3cret ", false},
                    MatchCase{"plain_empty_both", "", false, "", true},
                    MatchCase{"plain_sql_text", "' OR '1'='1", false, "' OR '1'='1", true},
                    MatchCase{"plain_sql_text_wrong", "x", false, "' OR '1'='1", false},
                    MatchCase{"plain_long", long_text, false, long_text, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Passwords, HashStringGivenAsPasswordDoesNotLogIn) {
  // Someone who read the stored value cannot use it as the password.
  std::string stored = hash_password("s3cret");
  EXPECT_FALSE(password_matches(stored, stored));
}

TEST(Passwords, MalformedHashFormMatchesNothing) {
  for (const std::string& stored : {std::string("$argon2id$"), std::string("$argon2id$garbage"),
                                    std::string("$argon2id$v=19$m=65536,t=2,p=1$") + std::string(200, 'A')}) {
    EXPECT_TRUE(is_password_hash(stored));
    EXPECT_FALSE(password_matches(stored, stored)) << stored;
    EXPECT_FALSE(password_matches(stored, "")) << stored;
  }
}

TEST(Passwords, OnlyTheArgon2idPrefixIsTheHashForm) {
  EXPECT_FALSE(is_password_hash("argon2id$"));
  EXPECT_FALSE(is_password_hash("$ARGON2ID$"));
  EXPECT_FALSE(is_password_hash(""));
  EXPECT_FALSE(is_password_hash("$2b$10$abcdefghijklmnopqrstuu"));
}

}  // namespace
}  // namespace kelvo::test
