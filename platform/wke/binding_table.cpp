/*
 * Keeps the bound native functions in the order they were first bound, and turns each bridge
 * request into an encoded answer: the list of names with their argument counts, the result of
 * calling the matching function, or undefined. A call's arguments and result travel in a wke_call,
 * which the function reads and fills through the accessor functions below; those accessors give
 * fixed values for indexes outside the arguments.
 */
#include "platform/wke/binding_table.h"

#include <algorithm>

namespace wke {

void BindingTable::Bind(std::string name, unsigned argCount, wke_native_fn fn, void* user) {
    // A linear search by exact name; a rebind overwrites the entry in place, so the binding list
    // keeps its order.
    auto same = std::find_if(bindings_.begin(), bindings_.end(),
                             [&](const Binding& b) { return b.name == name; });
    if (same != bindings_.end())
        *same = Binding{std::move(name), argCount, fn, user};
    else
        bindings_.push_back(Binding{std::move(name), argCount, fn, user});
}

std::string BindingTable::Answer(std::string_view request) const {
    std::optional<Request> decoded = DecodeRequest(request);
    // A request that does not decode still gets an encoded undefined result, so the requester
    // always receives an answer.
    if (!decoded)
        return EncodeCallResult({});
    if (decoded->kind == RequestKind::kListBindings) {
        std::vector<BoundName> names;
        for (const Binding& b : bindings_)
            names.push_back({b.name, b.argCount});
        return EncodeBindingList(names);
    }
    if (decoded->kind == RequestKind::kRefusedFrame) {
        // The report is passed on only when a handler has been set; the reply is undefined either
        // way.
        if (refused_.fn != nullptr)
            refused_.fn(refused_.user, decoded->frameOrigin.c_str(), decoded->pageOrigin.c_str());
        return EncodeCallResult({});
    }
    auto found = std::find_if(bindings_.begin(), bindings_.end(),
                              [&](const Binding& b) { return b.name == decoded->name; });
    if (found == bindings_.end() || found->fn == nullptr)
        return EncodeCallResult({});
    // The function may bind or finish the engine; nothing of this table is touched after it.
    wke_native_fn fn = found->fn;
    void* user = found->user;
    // The arguments are moved out of the decoded request, which is not used again; the result
    // starts out as undefined.
    wke_call call{std::move(decoded->args), {}};
    fn(&call, user);
    return EncodeCallResult(call.result);
}

int CallArgCount(const wke_call* call) {
    return static_cast<int>(call->args.size());
}

const char* CallArgText(const wke_call* call, int i) {
    // An index outside the arguments reads as the text "undefined" here and as the number 0 in
    // CallArgInt.
    if (i < 0 || i >= CallArgCount(call))
        return "undefined";
    return call->args[static_cast<size_t>(i)].text.c_str();
}

int32_t CallArgInt(const wke_call* call, int i) {
    if (i < 0 || i >= CallArgCount(call))
        return 0;
    return call->args[static_cast<size_t>(i)].number;
}

void CallReturnText(wke_call* call, const char* text) {
    // The page receives a text up to its first NUL, as the engine's own texts end there.
    call->result = {ResultKind::kText, text != nullptr ? text : ""};
}

void CallReturnTrue(wke_call* call) {
    call->result = {ResultKind::kTrue, {}};
}

void CallReturnUndefined(wke_call* call) {
    call->result = {};
}

}  // namespace wke
