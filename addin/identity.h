// The add-in's fixed identity: its type library, its seven classes and their interfaces,
// and its registration with the editor.
#pragma once

#include "platform/com/guid.h"

namespace kelvo::addin {

inline constexpr const char* library_name = "AddInProject1";
inline constexpr const char* library_version = "1.0";
inline constexpr const char* library_locale_hex = "409";  // 1033
inline constexpr com::Guid libid = com::make_guid("{240A4E60-6EE0-466F-B899-16E18746F073}");

struct ClassIdentity {
  const char* name;
  com::Guid clsid;
  const char* interface_name;
  com::Guid iid;
};

// KelvoMenus is the one creatable class; its ProgID is the library and class names joined.
inline constexpr ClassIdentity kelvo_menus_class{
    "KelvoMenus", com::make_guid("{B397F708-8E65-4D00-9730-040451B60BCF}"), "_KelvoMenus",
    com::make_guid("{39A8BD36-E26E-4051-A270-7F4BF68747CF}")};
inline constexpr const char* kelvo_menus_progid = "AddInProject1.KelvoMenus";

inline constexpr ClassIdentity command_classes[] = {
    {"cNewTest", com::make_guid("{765B6CD2-3E2D-4A71-A383-18BDD79F8DF1}"), "_cNewTest",
     com::make_guid("{02A881CA-0506-4701-9B3B-D07F453D490E}")},
    {"cNewQuestion", com::make_guid("{7BE99851-6C4A-4B38-8B9E-53CE99E6DF9A}"), "_cNewQuestion",
     com::make_guid("{73FC9A43-C055-4C24-8EC4-D65FF353B24D}")},
    {"cEditTest", com::make_guid("{EDC46F1A-0C80-49F2-A479-11CF4862C78E}"), "_cEditTest",
     com::make_guid("{B08F902B-B25F-4A09-8979-50FF93E76E15}")},
    {"cEditQuestion", com::make_guid("{C1EABAAA-7DDB-4641-A189-4EA4281867C0}"), "_cEditQuestion",
     com::make_guid("{C4B9A3F5-7FC0-4FEB-B005-D88B72AED600}")},
    {"cDeleteTest", com::make_guid("{E45D3584-005D-41B4-8202-8BB2B48EBCDB}"), "_cDeleteTest",
     com::make_guid("{AF131937-3F14-4254-AB78-517DA0238556}")},
    {"cDeleteQuestion", com::make_guid("{BCB36E58-6E1D-4987-AC9D-DD586F94D3A3}"),
     "_cDeleteQuestion", com::make_guid("{B9FE6635-B6ED-47C6-8D85-F8BBA6D966DF}")},
};

// The add-in's registration with the editor (under HKEY_CURRENT_USER).
inline constexpr const char* addin_friendly_name = "FrontPage 2000 Corvane";
inline constexpr const char* addin_description =
    "This Add-in loads the FrontPage 2000 Corvane menus in FrontPage 2000.";
inline constexpr unsigned addin_load_behavior = 3;  // load at start-up

}  // namespace kelvo::addin
