#pragma once
// The engine's native functions by name, and the answer to each request of the script bridge.
// UI thread only.
#include <string>
#include <string_view>
#include <vector>

#include "platform/wke/bridge_wire.h"
#include "platform/wke/wke_api.h"

// One call in progress: the page's arguments and the result the function gives.
struct wke_call {
    std::vector<wke::CallArgument> args;
    wke::CallResult result;
};

namespace wke {

class BindingTable {
  public:
    // A name bound again keeps its place in the list and takes the new function.
    void Bind(std::string name, unsigned argCount, wke_native_fn fn, void* user);
    void Clear() { bindings_.clear(); }
    void OnFrameRefused(wke_frame_refused_fn fn, void* user) { refused_ = {fn, user}; }

    // Always gives an answer: the binding list, or the call's result; a call of a name that is
    // not bound, a report of a refused frame, or a request that does not parse, gets undefined.
    std::string Answer(std::string_view request) const;

  private:
    struct Binding {
        std::string name;
        unsigned argCount;
        wke_native_fn fn;
        void* user;
    };
    std::vector<Binding> bindings_;
    struct {
        wke_frame_refused_fn fn = nullptr;
        void* user = nullptr;
    } refused_;
};

// The argument accessors of the module's C interface.
int CallArgCount(const wke_call* call);
const char* CallArgText(const wke_call* call, int i);
int32_t CallArgInt(const wke_call* call, int i);
void CallReturnText(wke_call* call, const char* text);
void CallReturnTrue(wke_call* call);
void CallReturnUndefined(wke_call* call);

}  // namespace wke
