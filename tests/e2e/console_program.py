"""The console installed for one test (see installed_program): its settings, its windows."""

import glob
import os
import shutil

import desktop
from installed_program import InstalledProgram, free_port, write_ini

CAPTION = "吧台商品销售"
SPLASH_SIZE = (452, 248)
WORKING_SIZE = (1200, 780)
NOTICE_SIZE = (300, 200)


class Console(InstalledProgram):
    def __init__(self, folder, bin_dir, keys_file):
        super().__init__("vendrel", CAPTION, folder, bin_dir, keys_file)
        self.web_port = None
        # The report templates that the build put beside the program.
        for template in glob.glob(os.path.join(self.bin_dir, "*.rmf")):
            shutil.copyfile(template, self.path(os.path.basename(template)))

    def configure(self, httpurl, jfserverip="", msgurl="127.0.0.2"):
        """SetConfig.ini and dovad.ini. The default message host is a loopback address that no
        billing server listens on, so that a console started for another purpose never joins
        the link of a test that owns the fixed message port. The command server gets a port
        that was free (self.web_port), so that consoles of tests running side by side never
        meet on its default port."""
        self.web_port = free_port()
        write_ini(self.path("SetConfig.ini"), {"con": {"httpurl": httpurl, "jfserverip": jfserverip},
                                               "web": {"port": self.web_port}})
        write_ini(self.path("dovad.ini"), {"msg": {"msgurl": msgurl}})

    @staticmethod
    def splash_window(proc):
        """The splash: the other window of the splash size, mapped or not."""
        for w in desktop.windows_of(proc.pid):
            if w.name != CAPTION and (w.width, w.height) == SPLASH_SIZE:
                return w
        return None

    @staticmethod
    def notices(proc):
        return [w for w in desktop.windows_of(proc.pid, visible_only=True)
                if (w.width, w.height) == NOTICE_SIZE]
