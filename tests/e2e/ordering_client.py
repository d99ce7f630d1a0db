"""The ordering client installed for one test (see installed_program): its settings."""

from installed_program import InstalledProgram, write_ini

CAPTION = "商品客户端"
OUTER_SIZE = (1346, 846)


class OrderingClient(InstalledProgram):
    def __init__(self, folder, bin_dir, keys_file):
        super().__init__("pultaro", CAPTION, folder, bin_dir, keys_file)

    def configure(self, httpurl, ip="", port=8001):
        """SetConfig.ini: the start page and the console's command server (ip empty: no HTTP
        calls)."""
        write_ini(self.path("SetConfig.ini"), {"con": {"httpurl": httpurl}, "vrok": {"ip": ip, "port": port}})
