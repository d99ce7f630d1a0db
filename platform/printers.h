#pragma once
// The printers of the computer, as the print service (CUPS) lists them.
#include <string>
#include <vector>

namespace plat {

// The names (UTF-8) of the print service's destinations, in the order in which the service
// lists them; instances of a destination (saved option sets) are not listed again. Empty when
// there is no printer or no service answers; a service that accepts the connection but does
// not answer is given up after a few seconds.
std::vector<std::string> ListPrinters();

}  // namespace plat
