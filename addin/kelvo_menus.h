// KelvoMenus, the add-in's connection class: builds the "&Corvane" menu when the editor
// connects it and takes it off again when the editor disconnects it.
#pragma once

#include <memory>

#include "addin/commands.h"
#include "platform/host/extensibility.h"

namespace kelvo::addin {

using automation::HRESULT;
using automation::ObjectRef;
using automation::SafeArray;

class KelvoMenus final : public host::IDTExtensibility2, private ModuleObject {
 public:
  std::string type_name() const override { return "KelvoMenus"; }

  // Neither call reports anything: a step that fails is skipped and the next one runs, and
  // both always return success. None of the arguments is used.
  HRESULT OnConnection(ObjectRef Application, host::ext_ConnectMode ConnectMode,
                       ObjectRef AddInInst, SafeArray& custom) override;
  HRESULT OnDisconnection(host::ext_DisconnectMode RemoveMode, SafeArray& custom) override;
  HRESULT OnAddInsUpdate(SafeArray&) override { return automation::hr::ok; }
  HRESULT OnStartupComplete(SafeArray&) override { return automation::hr::ok; }
  HRESULT OnBeginShutdown(SafeArray&) override { return automation::hr::ok; }

 private:
  class HostEditor;  // the editor host's objects as the menu steps use them
  // Released with the connection object, which ends their bindings.
  std::shared_ptr<cNewTest> mNewTest;
  std::shared_ptr<cNewQuestion> mNewQuestion;
  std::shared_ptr<cEditTest> mEditTest;
  std::shared_ptr<cEditQuestion> mEditQuestion;
  std::shared_ptr<cDeleteTest> mDeleteTest;
  std::shared_ptr<cDeleteQuestion> mDeleteQuestion;
};

}  // namespace kelvo::addin
