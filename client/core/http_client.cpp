/*
 * Passes the body, sealed, to the configured server port on the relay path within the relay
 * timeout and returns the reply.
 */
#include "client/core/http_client.h"

#include "common/http_client.h"

namespace client {

plat::AnsiString BillingHttpSend(const plat::AnsiString& aData) {
    return common::SendToHttpServer(common::HttpBody::Sealed, aData, common::HttpServerPort(),
                                    kRelayPath, kRelayTimeOutMs);
}

}  // namespace client
