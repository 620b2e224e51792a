// Stored passwords: the salted, memory-hard hash AddUser writes and the check ValidateUser makes.
#pragma once

#include <cstddef>
#include <string>

namespace kelvo::server {

// The cost of a new hash: 19 MiB of memory, 2 passes, one lane (the library's own lane count).
inline constexpr unsigned long long new_hash_memory_kib = 19ull * 1024;
inline constexpr unsigned long long new_hash_passes = 2;

// A new stored value for the password: an Argon2id hash string with its own random salt and
// cost parameters ("$argon2id$v=19$m=...,t=...,p=...$salt$hash"). Raises ComError when the
// hash cannot be made (out of memory); the description never carries the password.
std::string hash_password(const std::string& password);

// True when the stored value has the hash form hash_password writes; any other value is a
// plain password written by another tool.
bool is_password_hash(const std::string& stored);

// The largest cost a stored hash may name and still be verified. A stored hash carries its own
// memory, passes and lanes, so without a bound one row could make every login allocate
// gigabytes or run for hours. AddUser writes 19 MiB and 2 passes on one lane (hashes written
// earlier with 64 MiB still verify with their own parameters); the limits leave
// room for every common recommendation up to the library's "moderate" level (256 MiB, 3
// passes) and for 4-lane hashes from other tools, and no more.
inline constexpr unsigned long long max_hash_memory_kib = 256ull * 1024;  // 256 MiB
inline constexpr unsigned long long max_hash_passes = 10;
inline constexpr unsigned long long max_hash_lanes = 16;

// Whether the given password matches the stored value: a hash is verified with its salt
// unless it is malformed or names a cost over the limits above (then nothing matches); a
// plain value is compared in constant time (no early exit on the first difference or on a
// difference in length).
bool password_matches(const std::string& stored, const std::string& password);

// Verifies the password against a stand-in hash of the cost AddUser writes (made once per
// process from random bytes, so no password matches it) and throws the outcome away: a login
// with no stored hash to check spends the same work as one with a wrong password.
void check_against_stand_in(const std::string& password);

// Hashing and verifying run at most this many at once (the number of cores the process may
// run on, by its affinity when it has one); a caller past it waits for one to finish rather
// than failing.
std::size_t max_concurrent_hash_checks();
// The most that ever ran at once in this process.
std::size_t peak_concurrent_hash_checks();
// How many hashes were made or verified in this process so far.
std::size_t hash_checks_made();

// The version of the hashing library the program runs with.
std::string password_library_version();

}  // namespace kelvo::server
