/*
 * Builds the hidden splash window from the embedded picture, at splash size.
 */
#include "console/ui/login_frm.h"

namespace console {

LoginFrm::LoginFrm(plat::gui::MainWindow& aOwner)
    : splash_(aOwner, kWidth, kHeight, SplashPicture()) {}

}  // namespace console
