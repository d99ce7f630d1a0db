// pultaro, the customer ordering client.
#include "client/ui/start_ordering_client.h"

int main() {
    return client::StartOrderingClient();
}
