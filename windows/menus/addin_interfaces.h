// The add-in's interfaces as C++ vtables and its identifiers as the platform's GUIDs: the add-in
// connection interface (kelvo_menus.idl) and the button event interface the commands receive.
#pragma once

#include <oaidl.h>

#include "addin/identity.h"
#include "windows/kit/guid.h"

namespace kelvo::windows {

// The add-in connection interface: a dual interface whose five members follow IDispatch's seven
// slots, DISPIDs 1 to 5.
struct ExtensibilityInterface : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE OnConnection(IDispatch* Application, int ConnectMode, IDispatch* AddInInst,
                                                 SAFEARRAY** custom) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnDisconnection(int RemoveMode, SAFEARRAY** custom) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnAddInsUpdate(SAFEARRAY** custom) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnStartupComplete(SAFEARRAY** custom) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnBeginShutdown(SAFEARRAY** custom) = 0;
};

// {B65AD801-ABAF-11D0-BB8B-00A0C90F2744}, the published identifier of the connection interface.
inline const GUID iid_extensibility = {0xB65AD801, 0xABAF, 0x11D0, {0xBB, 0x8B, 0x00, 0xA0, 0xC9, 0x0F, 0x27, 0x44}};
// {000C0351-0000-0000-C000-000000000046}, the command-bar button's event interface; its member
// Click(Ctrl, CancelDefault) has DISPID 1.
inline const GUID diid_button_events = {0x000C0351, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr DISPID dispid_click = 1;

constexpr int ext_dm_host_shutdown = 0;

inline const GUID addin_libid = to_guid(addin::libid);
inline const GUID kelvo_menus_clsid = to_guid(addin::kelvo_menus_class.clsid);
inline const GUID kelvo_menus_iid = to_guid(addin::kelvo_menus_class.iid);

}  // namespace kelvo::windows
