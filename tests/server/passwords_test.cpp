// Stored passwords: the hash form, its salt, and the plain-value comparison.
#include <gtest/gtest.h>
#include <sodium.h>

#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/automation/convert.h"
#include "server/database.h"
#include "server/passwords.h"
#include "tests/server/fixture.h"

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

TEST(Passwords, NewHashesUse19MiBTwoPassesOneLane) {
  // "$argon2id$v=19$m=<KiB>,t=<passes>,p=<lanes>$...": every new hash has exactly this cost.
  for (const std::string& password : {std::string("x"), std::string(1000, 'p')}) {
    const std::string h = hash_password(password);
    EXPECT_TRUE(h.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << h;
  }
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

// A genuine hash of the password at the given cost (memory in KiB, one lane), as another tool
// might have written it.
std::string hash_at_cost(const std::string& password, unsigned long long passes, unsigned long long memory_kib) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), passes, memory_kib * 1024,
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("could not hash");
  return out;
}

TEST(PasswordCost, GenuineHashesVerifyUpToTheLimitsAndNotBeyond) {
  using server::max_hash_memory_kib;
  using server::max_hash_passes;
  struct Case {
    const char* name;
    unsigned long long passes, memory_kib;
    bool verifies;
  } cases[] = {
      {"smallest_cost", 1, 8, true},
      {"passes_at_limit", max_hash_passes, 8, true},
      {"passes_over_limit", max_hash_passes + 1, 8, false},
      {"memory_over_limit", 1, max_hash_memory_kib + 8, false},
  };
  for (const Case& c : cases) {
    const std::string stored = hash_at_cost("s3cret", c.passes, c.memory_kib);
    EXPECT_EQ(password_matches(stored, "s3cret"), c.verifies) << c.name << ": " << stored;
    EXPECT_FALSE(password_matches(stored, "wrong")) << c.name;
  }
}

TEST(PasswordCost, HostileOrNonCanonicalParametersAreRefusedBeforeAnyWork) {
  // Each of these would make the library allocate gigabytes or run for hours, or reads
  // differently from the form the writer produces; all match nothing.
  const std::string tail = "$c2FsdHNhbHRzYWx0c2FsdA$aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g";
  for (const std::string params : {"v=19$m=4194304,t=4294967295,p=255", "v=19$m=4194304,t=1,p=1",
                                   "v=19$m=8,t=4294967295,p=1", "v=19$m=262144,t=1,p=17",
                                   "v=19$m=99999999999999999999,t=1,p=1", "v=19$m=065536,t=2,p=1",
                                   "v=19$m=+65536,t=2,p=1", "v=19$m=65536,t=0,p=1", "v=19$m=65536,t=2,p=0",
                                   "v=16$m=65536,t=2,p=1", "m=65536,t=2,p=1", "v=19$t=2,m=65536,p=1",
                                   "v=19$m=65536,t=2,p=1,data=x", "v=19$m=65536,t=2"}) {
    const std::string stored = "$argon2id$" + params + tail;
    EXPECT_TRUE(server::is_password_hash(stored));
    EXPECT_FALSE(password_matches(stored, "s3cret")) << stored;
  }
}

TEST(PasswordCost, HashesWrittenAtTheOld64MiBCostStillVerify) {
  const std::string stored = hash_at_cost("s3cret", 2, 64 * 1024);
  ASSERT_TRUE(stored.starts_with("$argon2id$v=19$m=65536,t=2,p=1$")) << stored;
  EXPECT_TRUE(password_matches(stored, "s3cret"));
  EXPECT_FALSE(password_matches(stored, "s3creT"));
}

#ifdef __linux__
TEST(PasswordConcurrencyDeathTest, AServerPinnedToOneCoreChecksOnePasswordAtATime) {
  // A process of its own (the test binary run again for this test alone), pinned before its
  // first hash: the limit follows the cores it may run on, not the machine's.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) std::exit(2);
        int first = 0;
        while (!CPU_ISSET(first, &allowed)) ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) std::exit(3);
        std::exit(server::max_concurrent_hash_checks() == 1 && password_matches(hash_password("s3cret"), "s3cret") ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}
#endif

TEST(PasswordConcurrency, NoMoreChecksRunAtOnceThanThereAreCores) {
  // Four callers per core check at once; each waits for a slot and none fails.
  const std::size_t limit = server::max_concurrent_hash_checks();
  ASSERT_GE(limit, 1u);
  EXPECT_LE(limit, std::max(1u, std::thread::hardware_concurrency()));
#if defined(__linux__)
  // The cores the process may run on, not the machine's: run under taskset, the two differ.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(limit, static_cast<std::size_t>(CPU_COUNT(&allowed)));
#endif
  const std::string stored = hash_password("s3cret");
  std::vector<std::thread> callers;
  std::atomic<int> matched{0};
  for (std::size_t i = 0; i < 4 * limit + 1; ++i)
    callers.emplace_back([&] {
      if (password_matches(stored, "s3cret")) ++matched;
    });
  for (auto& c : callers) c.join();
  EXPECT_EQ(matched.load(), static_cast<int>(4 * limit + 1));
  EXPECT_GE(server::peak_concurrent_hash_checks(), 1u);
  EXPECT_LE(server::peak_concurrent_hash_checks(), limit);
}

class PasswordCostLogin : public ServerTest {};

TEST_P(PasswordCostLogin, OverLimitHashIsAWrongPasswordAtLogin) {
  // The right password against a stored hash whose cost is over the limits: no login, and
  // the caller sees exactly the no-match outcome.
  quiz().exec("INSERT INTO Users (Login, Password, Web) VALUES ('carol', ?, 'web1')",
              {Variant::text(hash_at_cost("s3cret", server::max_hash_passes + 1, 8))});
  auto plain = quiz().make_database();
  ASSERT_EQ(plain->AddUser("dave", "s3cret", "web1"), "True");
  EXPECT_NE(plain->ValidateUser("dave", "s3cret", "web1", Variant::missing()), 0);
  EXPECT_EQ(plain->ErrorMessage(), "");

  EXPECT_EQ(db().ValidateUser("carol", "s3cret", "web1", Variant::missing()), 0);
  EXPECT_EQ(db().ErrorMessage(),
            "Logon ID and/or password did not match our list.<P>It is possible that you are not set up as a "
            "user of this particular web.  Please check the URL that you entered and try again.");
}

KELVO_ON_EVERY_ENGINE(PasswordCostLogin);

}  // namespace
}  // namespace kelvo::test
