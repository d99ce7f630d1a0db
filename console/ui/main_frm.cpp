#include "console/ui/main_frm.h"

#include <exception>
#include <utility>
#include <vector>

#include "common/http_client.h"
#include "common/logger.h"
#include "console/core/connection_state.h"
#include "console/core/console_page_functions.h"
#include "console/core/message_store.h"
#include "console/core/notice_texts.h"
#include "console/core/play_sound.h"
#include "console/core/push_handler.h"
#include "console/core/report_printing.h"
#include "console/core/tcp_client.h"
#include "console/core/web_http_server.h"
#include "console/ui/console_script_bindings.h"
#include "console/ui/login_frm.h"
#include "console/ui/report_output.h"
#include "page_functions/core/page_user_agent.h"
#include "platform/ansi_codec.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/handoff.h"
#include "platform/gui/message_loop.h"
#include "platform/profile.h"
#include "platform/program_paths.h"

namespace console {
namespace {

// The test bar's page on the local network's test server.
constexpr char kTestUrl[] = "http://192.168.1.100:81/halvex/index/up.html";
constexpr int kTestBarHeight = 65;

using ClickHandler = void (*)(GtkButton*, gpointer);

void AddButton(GtkWidget* aBar, const char* aCaption, ClickHandler aOnClick, gpointer aForm) {
    GtkWidget* button = gtk_button_new_with_label(aCaption);
    g_signal_connect(button, "clicked", G_CALLBACK(aOnClick), aForm);
    gtk_box_pack_start(GTK_BOX(aBar), button, FALSE, FALSE, 0);
}

MainFrm* Form(gpointer aForm) {
    return static_cast<MainFrm*>(aForm);
}

}  // namespace

MainFrm::MainFrm(DataModuleSqlLite& aStore) : store_(aStore), window_(kConsoleCaption) {
    BuildComponents();
    plat::RegisterWindowProc(Handle(),
                             [this](uint32_t aMessage, uintptr_t aWParam, intptr_t aLParam) {
                                 return WndProc(aMessage, aWParam, aLParam);
                             });
    plat::gui::ReceiveHandoffMessages(window_, plat::WM_SHOWMAINFRM);
    FormCreate();
}

MainFrm::~MainFrm() {
    FormDestroy();
    plat::UnregisterWindowProc(Handle());
}

void MainFrm::BuildComponents() {
    GtkWidget* form = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_.Gtk()), form);

    // The test bar.
    Panel2 = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_size_request(Panel2, -1, kTestBarHeight);
    gtk_box_pack_start(GTK_BOX(form), Panel2, FALSE, FALSE, 0);
    Label1 = gtk_label_new("Label1");
    gtk_box_pack_start(GTK_BOX(Panel2), Label1, FALSE, FALSE, 0);
    Edit1 = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(Edit1), kTestUrl);
    gtk_box_pack_start(GTK_BOX(Panel2), Edit1, TRUE, TRUE, 0);
    AddButton(
        Panel2, "执行url", +[](GtkButton*, gpointer self) { Form(self)->BitBtn1Click(); }, this);
    AddButton(
        Panel2, "编辑销售表格", +[](GtkButton*, gpointer self) { Form(self)->BitBtn2Click(); },
        this);
    AddButton(
        Panel2, "编辑交班表格", +[](GtkButton*, gpointer self) { Form(self)->Button1Click(); },
        this);
    AddButton(
        Panel2, "Button2", +[](GtkButton*, gpointer) { Button2Click(); }, this);
    AddButton(
        Panel2, "隐藏标题", +[](GtkButton*, gpointer self) { Form(self)->Button3Click(); }, this);

    // The web view's place, filling the rest.
    Panel1 = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(form), Panel1, TRUE, TRUE, 0);
    gtk_widget_show_all(form);

    trycn1 = std::make_unique<plat::gui::TrayIcon>(
        kConsoleCaption, [this] { trycn1Click(); },
        std::vector<plat::gui::TrayMenuItem>{{"退出", [this] { N1Click(); }}});
    dxAlertWindowManager1 = std::make_unique<plat::gui::NoticeManager>();
    reportPrinting_ = std::make_unique<ReportPrinting>(MakeReportOutput(window_.Gtk()));
}

// An error here is shown and skips the rest: the start goes on with what stands by then.
void MainFrm::FormCreate() {
    try {
        FIsLoad = false;
        window_.Resize(kSplashWidth, kSplashHeight);
        gtk_widget_hide(Panel2);
        window_.SetBorderless(true);
        // The store (opened before this form) and the announcer are in place before the link
        // can hand on a message.
        FPlaySound = std::make_unique<PlaySound>();
        StartClientSocket(Handle());
        // Only a missing link key leaves it off; the start goes on without a box to answer.
        linkKeyMissing_ = !TcpClientThread;
        if (TcpClientThread) {
            pushHandler_ = std::make_unique<PushHandler>(
                Handle(),
                ProductionPushEnvironment(Handle(), store_, *FPlaySound, *TcpClientThread));
            TcpClientThread->SetOnEventReadData(pushHandler_->AsEventReadData());
        }
        // Last of all: a failure to set it up leaves the link and the announcer running. A
        // port it cannot have is only logged, so that no box holds up the start.
        CreateWebHttpServer(Handle());
    } catch (const std::exception& e) {
        plat::gui::ShowErrorBox(plat::ProgramFileName(), e.what(), nullptr);
    }
}

void MainFrm::Show() {
    if (!WkeWebBrowser1) {
        window_.CentreOnPrimaryMonitor();
        WkeWebBrowser1 = std::make_unique<plat::WebView>(GTK_CONTAINER(Panel1));
        WkeWebBrowser1->SetUserAgent(page_functions::kPageUserAgent);
        WkeWebBrowser1->OnLoadEnd([this](const std::u16string&, bool) { WkeWebBrowser1LoadEnd(); });
    }
    window_.Show();
    FormShow();
}

// Later showings neither reload the page nor bind again.
void MainFrm::FormShow() {
    if (FIsLoad || !WkeWebBrowser1)
        return;
    FIsLoad = true;
    InitWebPage();
}

// Stops the workers, each before anything it uses goes: the link feeds the announcer.
void MainFrm::FormDestroy() {
    FreeWebHttpServer();
    FreeClientSocket();
    FPlaySound.reset();
}

void MainFrm::InitWebPage() {
    if (loginFrm_ != nullptr)
        loginFrm_->Show();
    const std::string settings = plat::ProgramFolder() + page_functions::kSetConfigIni;
    const plat::AnsiString url = plat::ReadProfileString(settings, "con", "httpurl", "127.0.0.1");
    common::SetHttpServerIp(plat::ReadProfileString(settings, "con", "jfserverip", ""));
    WkeWebBrowser1->LoadUrl(plat::AnsiToUtf16(url));

    // Bound in the same turn as the load request, so before the page runs any script.
    auto target = std::make_shared<page_functions::ScriptWindowTarget>();
    target->window = &window_;
    target->webViewWidget = [this] { return WkeWebBrowser1 ? WkeWebBrowser1->Widget() : nullptr; };
    target->exitHandler = [this] { N1Click(); };
    target->httpSend = common::BillingHttpSend;
    BindConsoleScriptFunctions(
        std::move(target), [this] { LoginOkChangeFrm(); },
        {reportPrinting_.get(), [this] { BitBtn2Click(); }, [this] { Button1Click(); }});
}

void MainFrm::WkeWebBrowser1LoadEnd() {
    if (loginFrm_ != nullptr)
        loginFrm_->Hide();
    if (!firstLoadEnded_) {
        firstLoadEnded_ = true;
        if (linkKeyMissing_)
            TellLinkKeyMissing();
    }
}

// Without its key the link never starts and so never reports a state: the page is told it is
// not connected, and the cashier why no payment will come.
void MainFrm::TellLinkKeyMissing() {
    ConStateBranch(0);
    dxAlertWindowManager1->Show(kOrderNoticeCaption, kLinkKeyMissingNoticeText);
}

void MainFrm::LoginOkChangeFrm() {
    window_.Resize(kWorkingWidth, kWorkingHeight);
    window_.CentreOnPrimaryMonitor();
    plat::gui::ProcessPendingEvents();
}

void MainFrm::trycn1Click() {
    if (window_.ToggleFromTray())
        FormShow();
}

void MainFrm::N1Click() {
    window_.Close();
}

intptr_t MainFrm::WndProc(uint32_t aMessage, uintptr_t aWParam, intptr_t aLParam) {
    switch (aMessage) {
        case plat::WM_CONSTATE:
            ConStateBranch(aWParam);
            return 0;
        case plat::WM_TOPMSG:
            return TopMsgBranch(aWParam, aLParam, MakeNoticeEnvironment());
        case plat::WM_SHOWMAINFRM:
            window_.ShowRestoreAndRaise();
            FormShow();
            return 0;
        default:
            return 0;
    }
}

void MainFrm::BitBtn1Click() {
    if (WkeWebBrowser1)
        WkeWebBrowser1->LoadUrl(plat::Utf8ToUtf16(gtk_entry_get_text(GTK_ENTRY(Edit1))));
}

void MainFrm::Button3Click() {
    gtk_widget_hide(Panel2);
    window_.SetBorderless(true);
}

void MainFrm::BitBtn2Click() {
    reportPrinting_->DesignXiaoShouSample();
}

void MainFrm::Button1Click() {
    reportPrinting_->DesignJiaoBanSample();
}

void MainFrm::ConStateBranch(uintptr_t aState) {
    FConState = static_cast<int32_t>(aState);
    gtk_label_set_text(GTK_LABEL(Label1), ConStateDisplay(FConState).label.c_str());
    SendConStateToPage(FConState);
}

void MainFrm::SendConStateToPage(int32_t aState) {
    RunJs(ConStateDisplay(aState).script);
}

// Without a web view (the engine did not load) the page simply hears nothing.
void MainFrm::RunJs(const std::string& aScript) {
    if (WkeWebBrowser1)
        WkeWebBrowser1->RunJs(plat::Utf8ToUtf16(aScript));
}

NoticeEnvironment MainFrm::MakeNoticeEnvironment() {
    NoticeEnvironment env;
    env.showNotice = [this](const std::string& aCaption, const std::string& aText) {
        dxAlertWindowManager1->Show(aCaption, aText);
    };
    env.runScript = [this](const std::string& aScript) { RunJs(aScript); };
    // Without an announcer there is nothing to wait for and nothing to report.
    env.addShuzhi = [this](char16_t aChr) { return !FPlaySound || FPlaySound->AddShuzhi(aChr); };
    env.addList = [this](const plat::AnsiString& aStr) {
        return !FPlaySound || FPlaySound->TryAddList(aStr);
    };
    env.log = common::WriteLog;
    return env;
}

}  // namespace console
