// Setting a database up: which tables it holds already, told apart from failures to find out.
#include <gtest/gtest.h>

#include "platform/data/setup.h"

namespace kelvo::test {
namespace {

using automation::Variant;

// A session whose every query fails with the given kind of failure.
class FailingSession final : public data::Session {
 public:
  explicit FailingSession(data::FailureKind kind) : kind_(kind) {}
  std::unique_ptr<data::Cursor> query(const std::string& sql, const std::vector<Variant>&) override {
    throw data::ProviderError(kind_, {}, "refused", sql);
  }
  long long execute(const std::string&, const std::vector<Variant>&) override { return 0; }
  void begin(bool) override {}
  void commit() override {}
  void rollback() override {}
  bool in_transaction() const override { return false; }
  std::vector<std::string> primary_key(const std::string&) override { return {}; }
  bool healthy() const override { return true; }

 private:
  data::FailureKind kind_;
};

struct LookupCase {
  const char* name;
  data::FailureKind kind;
  bool means_absent;  // the failure says the table is not there; any other is passed on
};

class ExistingTables : public testing::TestWithParam<LookupCase> {};

TEST_P(ExistingTables, OnlyAStatementTheEngineCannotRunMeansTheTableIsAbsent) {
  FailingSession session(GetParam().kind);
  if (GetParam().means_absent) {
    EXPECT_TRUE(data::existing_tables(session, {"Tests", "Users"}).empty());
  } else {
    EXPECT_THROW(data::existing_tables(session, {"Tests", "Users"}), data::ProviderError);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ExistingTables,
                         testing::Values(LookupCase{"unknown_table", data::FailureKind::Statement, true},
                                         LookupCase{"connection_lost", data::FailureKind::Connection, false},
                                         LookupCase{"database_locked", data::FailureKind::Busy, false},
                                         LookupCase{"storage_failed", data::FailureKind::Storage, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvo::test
