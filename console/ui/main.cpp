// vendrel, the front-desk sales console.
#include "console/ui/start_console.h"

int main() {
    return console::StartConsole();
}
