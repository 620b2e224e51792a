// The add-in connection interface through which the editor drives its add-ins.
#pragma once

#include <memory>

#include "platform/automation/variant.h"

namespace kelvo::host {

using automation::HRESULT;
using automation::ObjectRef;
using automation::SafeArray;

// Sets out the calls an editor makes on an add-in, with codes that tell it how it is being
// connected or removed. An add-in has to implement all five, as they are pure virtual.
enum ext_ConnectMode { ext_cm_AfterStartup = 0, ext_cm_Startup = 1, ext_cm_External = 2 };
enum ext_DisconnectMode { ext_dm_HostShutdown = 0, ext_dm_UserClosed = 1 };

class IDTExtensibility2 : public automation::Object {
 public:
  // EditorHost::connect passes a null AddInInst, and keeps the add-in only when the returned
  // status is not negative.
  virtual HRESULT OnConnection(ObjectRef Application, ext_ConnectMode ConnectMode,
                               ObjectRef AddInInst, SafeArray& custom) = 0;
  virtual HRESULT OnDisconnection(ext_DisconnectMode RemoveMode, SafeArray& custom) = 0;
  virtual HRESULT OnAddInsUpdate(SafeArray& custom) = 0;
  virtual HRESULT OnStartupComplete(SafeArray& custom) = 0;
  virtual HRESULT OnBeginShutdown(SafeArray& custom) = 0;
};

}  // namespace kelvo::host
