// The class registry stand-in: GUID text, module loading and exports, class lookup in the
// registry and instance creation.
#include <fstream>
#include <system_error>

#include "addin/identity.h"
#include "platform/com/boundary.h"
#include "platform/com/class_registry.h"
#include "platform/com/module.h"
#include "platform/host/extensibility.h"
#include "support.h"

namespace kelvo::test {
namespace {

using automation::ComError;
using com::Guid;

TEST(GuidTest, TextFormRoundTripsAndMalformedTextIsRefused) {
  constexpr Guid g = com::make_guid("{b397f708-8e65-4d00-9730-040451b60bcf}");
  // The text form is in upper case and braces whatever the input looked like, while parsing also
  // accepts text without braces.
  EXPECT_EQ(com::guid_text(g), "{B397F708-8E65-4D00-9730-040451B60BCF}");
  EXPECT_EQ(com::parse_guid("B397F708-8E65-4D00-9730-040451B60BCF"), g);
  EXPECT_EQ(g.data1, 0xB397F708u);
  EXPECT_EQ(g.data4[7], 0xCF);
  // In turn: no text, a last group one digit short, a G that is no hex digit, a plus sign for a
  // hyphen, and a closing brace without its opening one.
  for (const char* bad : {"", "{B397F708-8E65-4D00-9730-040451B60BC}",
                          "{B397F708-8E65-4D00-9730-040451B60BCG}",
                          "{B397F708+8E65-4D00-9730-040451B60BCF}",
                          "B397F708-8E65-4D00-9730-040451B60BCF}"})
    EXPECT_FALSE(com::parse_guid(bad)) << bad;
}

class ClassRegistryTest : public HiveTest {
 protected:
  // Loads the module without registering it; a test that needs the class in the registry calls
  // DllRegisterServer itself.
  std::shared_ptr<com::Module> addin() { return com::Module::load(addin_module_path()); }
};

TEST_F(ClassRegistryTest, LoadingFailsForMissingFilesNonModulesAndMissingExports) {
  // The stream lives in its own block so that it is flushed and closed before the loader opens the
  // file.
  fs::path text = dir_.path() / "text.so";
  { std::ofstream(text) << "not a library"; }
  // A missing file and a file that is no library share one code; a real library without the
  // module's exports gets another, so the two stages of loading can be told apart.
  struct Case {
    fs::path path;
    automation::HRESULT code;
  } cases[] = {
      {dir_.path() / "missing.so", com::hr::module_not_found},
      {text, com::hr::module_not_found},
      {KELVO_REGISTRY_LIBRARY, com::hr::proc_not_found},  // a library, but no exports
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      com::Module::load(c.path);
      ADD_FAILURE() << "loaded";
    } catch (const ComError& e) {
      EXPECT_EQ(e.code(), c.code);
    }
  }
}

TEST_F(ClassRegistryTest, ModuleIsLoadedOncePerProcess) {
  // Comparing shared pointers compares addresses, so both calls must yield the very same Module,
  // not two equal ones.
  EXPECT_EQ(addin(), addin());
  EXPECT_EQ(addin()->path(), fs::canonical(addin_module_path()));
}

TEST_F(ClassRegistryTest, UnregisteredClassesAreNotFound) {
  // The lookups report an unknown class by an empty result; only creation raises an error for it.
  EXPECT_FALSE(com::clsid_from_progid(addin::kelvo_menus_progid));
  EXPECT_FALSE(com::module_path_of(addin::kelvo_menus_class.clsid));
  try {
    com::create_instance(addin::kelvo_menus_progid);
    ADD_FAILURE() << "created";
  } catch (const ComError& e) {
    EXPECT_EQ(e.code(), com::hr::class_not_registered);
  }
}

TEST_F(ClassRegistryTest, RegisteredClassIsCreatedThroughItsModule) {
  ASSERT_EQ(addin()->DllRegisterServer(), 0);
  EXPECT_EQ(com::clsid_from_progid(addin::kelvo_menus_progid), addin::kelvo_menus_class.clsid);
  EXPECT_EQ(com::clsid_from_progid("addinproject1.kelvomenus"), addin::kelvo_menus_class.clsid);
  EXPECT_EQ(com::module_path_of(addin::kelvo_menus_class.clsid), addin()->path());
  auto object = com::create_instance(addin::kelvo_menus_progid);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->type_name(), "KelvoMenus");
  EXPECT_NE(std::dynamic_pointer_cast<host::IDTExtensibility2>(object), nullptr);
  // Not an object called by member name.
  EXPECT_THROW(com::create_dispatch(addin::kelvo_menus_progid), ComError);
}

// Writes the entries by hand under the machine's root and never calls DllRegisterServer. Creation
// follows them from ProgID to CLSID and from CLSID to module path. The module itself is asked by
// CLSID, so a ProgID made up here still yields its class.
TEST_F(ClassRegistryTest, ClassesRegisteredForTheMachineAreFoundToo) {
  const std::string clsid = com::guid_text(addin::kelvo_menus_class.clsid);
  put_text(registry::hkey_local_machine, "Software\\Classes\\Machine.Wide\\CLSID", "", clsid);
  put_text(registry::hkey_local_machine, "Software\\Classes\\CLSID\\" + clsid + "\\InprocServer32",
           "", addin_module_path().string());
  EXPECT_EQ(com::create_instance("Machine.Wide")->type_name(), "KelvoMenus");
}

TEST_F(ClassRegistryTest, ModuleHandsOutOnlyItsCreatableClass) {
  auto module = addin();
  // Equal addresses show that repeated requests for a class return one factory and do not build a
  // new one.
  EXPECT_EQ(&module->class_factory(addin::kelvo_menus_class.clsid),
            &module->class_factory(addin::kelvo_menus_class.clsid));
  try {
    module->class_factory(addin::command_classes[0].clsid);
    ADD_FAILURE() << "a command class is not creatable";
  } catch (const ComError& e) {
    EXPECT_EQ(e.code(), com::hr::class_not_available);
  }
}

TEST_F(ClassRegistryTest, ModuleCannotUnloadWhileItsObjectsLive) {
  auto module = addin();
  // The baseline must hold first, or the later answers would say nothing about the object created
  // here. Status 0 means the module may unload, s_false that it is still in use.
  ASSERT_EQ(module->DllCanUnloadNow(), 0);
  std::shared_ptr<automation::Object> object;
  ASSERT_EQ(module->class_factory(addin::kelvo_menus_class.clsid).CreateInstance(&object), 0);
  EXPECT_EQ(module->DllCanUnloadNow(), com::hr::s_false);
  object.reset();
  EXPECT_EQ(module->DllCanUnloadNow(), 0);
}

TEST_F(ClassRegistryTest, RunningObjectsComeFirstAndAreRevoked) {
  struct Thing final : automation::Object {
    std::string type_name() const override { return "Thing"; }
  };
  auto thing = std::make_shared<Thing>();
  auto cookie = com::register_running_object("Some.Thing", thing);
  EXPECT_EQ(com::get_object("", "some.thing"), thing);
  // The local pointer keeps the object alive past this call, so the lookup that follows fails
  // because the registration is gone, not because the object died.
  com::revoke_running_object(cookie);
  EXPECT_THROW(com::get_object("", "Some.Thing"), ComError);
}

// Every kind of failure that may happen inside a module, and the status it becomes at the edge.
struct BoundaryCase {
  // Becomes the last part of the generated test's name, so it must be unique and hold only
  // letters, digits or underscores.
  const char* name;
  void (*fail)();
  automation::HRESULT status;
};

// Failures with a meaning of their own keep it: a ComError its code, bad_alloc out_of_memory. The
// rest become unexpected. So does a ComError with code 0, since passing 0 on would tell the caller
// that the failed call had succeeded. The thrown int derives from no exception class, so only a
// catch-all handler can stop it.
const BoundaryCase boundary_cases[] = {
    {"ComError", [] { throw ComError(automation::hr::type_mismatch, "Type mismatch"); },
     automation::hr::type_mismatch},
    {"ComErrorWithASuccessCode", [] { throw ComError(0, "said to be fine"); }, com::hr::unexpected},
    {"OutOfMemory", [] { throw std::bad_alloc(); }, automation::hr::out_of_memory},
    {"StandardError", [] { throw std::runtime_error("engine state lost"); }, com::hr::unexpected},
    {"SystemError",
     [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
     com::hr::unexpected},
    {"LengthError", [] { std::string().reserve(std::string().max_size() + 1); }, com::hr::unexpected},
    {"NotAnException", [] { throw 42; }, com::hr::unexpected},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BoundaryCase; without it, failure messages would show the struct's raw bytes.
void PrintTo(const BoundaryCase& c, std::ostream* out) { *out << c.name; }

class ModuleBoundary : public testing::TestWithParam<BoundaryCase> {
 protected:
  // The failure of the current case, from inside a class's construction.
  static std::shared_ptr<automation::Object> failing_make() {
    // Throws for each listed case, so the return below only satisfies the signature. GetParam is
    // static, which lets this function be handed to a factory without a fixture object.
    GetParam().fail();
    return nullptr;
  }
};

TEST_P(ModuleBoundary, ClassFactoryTurnsEveryFailureIntoItsStatus) {
  std::atomic<long> locks{0};
  com::ObjectFactory factory(failing_make, locks);
  struct Stale final : automation::Object {
    std::string type_name() const override { return "Stale"; }
  };
  // The out pointer starts filled, so finding it null afterwards proves that the factory cleared
  // it and did not merely leave it alone.
  std::shared_ptr<automation::Object> object = std::make_shared<Stale>();
  automation::HRESULT status = automation::hr::ok;
  EXPECT_NO_THROW(status = factory.CreateInstance(&object));
  EXPECT_EQ(status, GetParam().status);
  EXPECT_EQ(object, nullptr) << "a failed creation hands out no object";
}

TEST_P(ModuleBoundary, ExportBodyTurnsEveryFailureIntoItsStatus) {
  automation::HRESULT status = automation::hr::ok;
  // The body would return ok if the failure did not throw, so the expected status can come only
  // from translating the exception.
  EXPECT_NO_THROW(status = com::at_module_boundary([]() -> automation::HRESULT {
                    GetParam().fail();
                    return automation::hr::ok;
                  }));
  EXPECT_EQ(status, GetParam().status);
}

// An object called by name whose one member fails as the current case says.
class FailingDispatch final : public automation::Dispatch {
 public:
  std::string type_name() const override { return "Failing"; }
  const std::vector<automation::MemberInfo>& members() const override { return members_; }
  automation::Variant Invoke(automation::DISPID, std::vector<automation::Variant>&) override {
    // This class is no fixture, so it names the parameter's base class in full. GetParam works
    // only while a parameterized test runs; a plain TEST may create this object but must not
    // invoke its member.
    testing::WithParamInterface<BoundaryCase>::GetParam().fail();
    return automation::Variant::i4(1);
  }
  using Dispatch::Invoke;

 private:
  std::vector<automation::MemberInfo> members_{{"Fail", 1, automation::InvokeKind::Method, 0, 0, {}}};
};

// Three outcomes are told apart: a normal return and a foreign exception both fail the test, and a
// ComError must carry the case's status. The description must have text even for the thrown int,
// which brings none.
TEST_P(ModuleBoundary, CallByNameRaisesOnlyComErrorsCarryingTheStatus) {
  com::BoundaryDispatch object(std::make_shared<FailingDispatch>());
  std::vector<automation::Variant> args;
  try {
    object.Invoke("fail", args);
    ADD_FAILURE() << "returned";
  } catch (const ComError& e) {
    EXPECT_EQ(e.code(), GetParam().status);
    EXPECT_FALSE(e.description().empty());
  } catch (...) {
    ADD_FAILURE() << "an exception other than ComError left the module";
  }
}

// Runs each of the three TEST_P bodies with each of the seven cases, 21 tests in all, named after
// the case.
INSTANTIATE_TEST_SUITE_P(Failures, ModuleBoundary, testing::ValuesIn(boundary_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The suite has its own name because GoogleTest does not let a plain TEST share a suite with a
// fixture class.
TEST(ModuleBoundaryCalls, SuccessfulCreationAndCallsPassThrough) {
  std::atomic<long> locks{0};
  com::ObjectFactory factory(
      []() -> std::shared_ptr<automation::Object> { return std::make_shared<FailingDispatch>(); }, locks);
  std::shared_ptr<automation::Object> object;
  ASSERT_EQ(factory.CreateInstance(&object), 0);
  EXPECT_EQ(object->type_name(), "Failing");
  EXPECT_EQ(factory.CreateInstance(nullptr), automation::hr::invalid_arg);
  EXPECT_EQ(factory.LockServer(true), 0);
  // The factory counts in the caller's variable, not in a copy: one lock takes it from 0 to 1 and
  // the unlock back to 0.
  EXPECT_EQ(locks, 1);
  EXPECT_EQ(factory.LockServer(false), 0);
  EXPECT_EQ(locks, 0);
  // A maker that returns null without throwing counts as a failure too. The out pointer still
  // holds the object created above, so the last check shows that it is cleared on this path as
  // well.
  com::ObjectFactory empty([]() -> std::shared_ptr<automation::Object> { return nullptr; }, locks);
  EXPECT_EQ(empty.CreateInstance(&object), com::hr::unexpected);
  EXPECT_EQ(object, nullptr);
}

}  // namespace
}  // namespace kelvo::test
