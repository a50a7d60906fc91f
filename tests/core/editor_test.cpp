#include <algorithm>
#include "editor/connect_link.h"
#include "harness.h"

namespace nubrio::testing {
namespace {

const std::vector<std::string> kAppWindowArguments = {"--app=https://nubrio.app/?app=window#app/crear",
                                                      "--window-size=1360,880"};

class EditorTest : public CoreTest {};

TEST_F(EditorTest, BrowserChoiceFollowsTheDefaultAndTheOrder) {
    struct Case {
        const char* name;
        std::optional<std::string> defaultIdentifier;  // none: no default browser
        std::vector<std::string> installed;
        std::optional<std::string> launched;  // none: Firefox or the alert
    };
    const std::string chrome = "com.google.Chrome", edge = "com.microsoft.edgemac", brave = "com.brave.Browser",
                      vivaldi = "com.vivaldi.Vivaldi", chromium = "org.chromium.Chromium", safari = "com.apple.Safari",
                      firefox = "org.mozilla.firefox";
    const Case cases[] = {
        {"default Chrome", chrome, {chrome, edge}, chrome},
        {"default Edge", edge, {chrome, edge}, edge},
        {"default Brave", brave, {chrome, edge, brave}, brave},
        {"default Vivaldi", vivaldi, {edge, vivaldi}, vivaldi},
        {"default Chromium", chromium, {chrome, edge, chromium}, chromium},
        {"default Safari", safari, {safari, chrome}, chrome},
        {"default Firefox", firefox, {firefox, edge}, edge},
        {"no default", std::nullopt, {chrome, edge}, chrome},
        {"Vivaldi default, not installed", vivaldi, {edge}, edge},
        {"Brave installed but not default", chrome, {brave}, std::nullopt},
        {"Chromium installed, no default", std::nullopt, {chromium}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakePlatform local;
        for (const auto& id : c.installed) local.workspace.install(id, id + ".desktop");
        if (c.defaultIdentifier) {
            local.workspace.defaultBrowser = platform::ApplicationRef{"default.desktop"};
            local.workspace.identifiers["default.desktop"] = *c.defaultIdentifier;
            if (std::ranges::find(c.installed, *c.defaultIdentifier) != c.installed.end())
                local.workspace.installed[*c.defaultIdentifier] = {"default.desktop"};
        }
        Nubrio(local.platform).openWeb();
        EXPECT_EQ(local.workspace.defaultBrowserQueries, std::vector<std::string>{"https://nubrio.app"});
        if (c.launched) {
            ASSERT_EQ(local.workspace.opened.size(), 1u);
            EXPECT_EQ(local.workspace.bundleIdentifierOfApplication(local.workspace.opened[0].application),
                      *c.launched);
            EXPECT_TRUE(local.workspace.opened[0].configuration.createsNewApplicationInstance);
            EXPECT_EQ(local.workspace.opened[0].configuration.arguments, kAppWindowArguments);
        } else {
            EXPECT_TRUE(local.workspace.opened.empty());
        }
    }
}

// The window asks for 1360 × 880 wherever the visible frame holds it with a title bar and borders;
// elsewhere for the most that fits, centred, so that its title bar stays on screen.
TEST_F(EditorTest, TheAppWindowFitsTheScreensVisibleFrame) {
    struct Case {
        const char* name;
        std::optional<platform::ScreenArea> visible;
        std::vector<std::string> sizeAndPosition;  // after the --app argument
    };
    const Case cases[] = {
        {"1920 × 1080 with a panel", platform::ScreenArea{0, 0, 1920, 1040}, {"--window-size=1360,880"}},
        {"just large enough", platform::ScreenArea{0, 0, 1376, 928}, {"--window-size=1360,880"}},
        {"no screen", std::nullopt, {"--window-size=1360,880"}},
        {"1280 × 800, a 44 px panel below", platform::ScreenArea{0, 0, 1280, 756},
         {"--window-size=1264,708", "--window-position=8,24"}},
        {"1366 × 768, a 32 px bar above", platform::ScreenArea{0, 32, 1366, 736},
         {"--window-size=1350,688", "--window-position=8,56"}},
        {"wide enough, one pixel too low", platform::ScreenArea{0, 0, 1920, 927},
         {"--window-size=1360,879", "--window-position=280,24"}},
        {"1440 × 900 right of a first screen", platform::ScreenArea{1920, 0, 1440, 852},
         {"--window-size=1360,804", "--window-position=1960,24"}},
        {"800 × 600", platform::ScreenArea{0, 0, 800, 600}, {"--window-size=784,552", "--window-position=8,24"}},
        {"smaller than a frame", platform::ScreenArea{0, 0, 10, 40}, {"--window-size=1360,880"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakePlatform local;
        local.workspace.install("com.google.Chrome", "google-chrome.desktop");
        local.screen.visible = c.visible;
        Nubrio(local.platform).openWeb();
        ASSERT_EQ(local.workspace.opened.size(), 1u);
        std::vector<std::string> expected = {kAppWindowArguments[0]};
        expected.insert(expected.end(), c.sizeAndPosition.begin(), c.sizeAndPosition.end());
        EXPECT_EQ(local.workspace.opened[0].configuration.arguments, expected);
        EXPECT_EQ(local.screen.reads, 1);
    }
}

TEST_F(EditorTest, OnlyFirefoxGetsThePageWithoutArguments) {
    fake.workspace.install("org.mozilla.firefox", "firefox-esr.desktop");
    make()->openWeb();
    EXPECT_TRUE(fake.workspace.opened.empty());
    ASSERT_EQ(fake.workspace.openedUrls.size(), 1u);
    EXPECT_EQ(fake.workspace.openedUrls[0].first, std::vector<std::string>{"https://nubrio.app/?app=1#app/crear"});
    EXPECT_EQ(fake.workspace.openedUrls[0].second.application.id, "firefox-esr.desktop");
    EXPECT_TRUE(fake.workspace.openedUrls[0].second.configuration.arguments.empty());
    EXPECT_FALSE(fake.workspace.openedUrls[0].second.configuration.createsNewApplicationInstance);
    EXPECT_TRUE(fake.alerts.shown.empty());
}

TEST_F(EditorTest, NoBrowserShowsTheAlertAndOnlyItsFirstButtonActs) {
    make();
    fake.alerts.results = {1001, 1000};
    nubrio->openWeb();
    EXPECT_TRUE(fake.workspace.openedPages.empty());
    nubrio->openWeb();
    EXPECT_EQ(fake.workspace.openedPages, std::vector<std::string>{"https://www.google.com/chrome/"});
    ASSERT_EQ(fake.alerts.shown.size(), 2u);
    EXPECT_EQ(fake.alerts.shown[0].messageText, "Abrí Nubrio en Chrome o Edge");
    EXPECT_EQ(fake.alerts.shown[0].informativeText,
              "La conexión con la aplicación local requiere un navegador compatible. Safari no permite esta "
              "conexión. Instalá Chrome o Edge, iniciá sesión en nubrio.app y tocá Conectar PC.");
    EXPECT_EQ(fake.alerts.shown[0].buttons, (std::vector<std::string>{"Descargar Chrome", "Cerrar"}));
    EXPECT_EQ(fake.alerts.shown[0].dismissButton, 1u) << "closing it must not download anything";
}

TEST_F(EditorTest, OpenWebWaitsWhileTheWorkerStartsButNotWhenItHasEnded) {
    fake.workspace.install("com.google.Chrome", "google-chrome.desktop");
    launch({"--background"});
    nubrio->openWeb();
    nubrio->openWeb();
    EXPECT_TRUE(state().openWhenReady());
    EXPECT_TRUE(fake.workspace.opened.empty());
    EXPECT_TRUE(fake.workspace.defaultBrowserQueries.empty());

    worker()->end(3);  // halted: the ended task no longer defers
    fake.queue.runUntilIdle();
    nubrio->openWeb();
    EXPECT_EQ(fake.workspace.opened.size(), 1u);
}

TEST(ConnectLink, OnlySchemeNubrioAndHostConnectMatch) {
    const std::pair<const char*, bool> cases[] = {
        {"nubrio://connect", true},
        {"nubrio://connect/", true},
        {"nubrio://connect/path/x?query=1#fragment", true},
        {"nubrio://connect?x", true},
        {"nubrio://connect#x", true},
        {"nubrio://user:pass@connect:99/x", true},
        {"nubrio://connect:8080", true},
        {"NUBRIO://connect", false},
        {"nubrio://Connect", false},
        {"nubrio://CONNECT", false},
        {"nubrio:connect", false},
        {"nubrio:/connect", false},
        {"nubrio:xxconnect", false},  // no "//": what follows the scheme is a path, never a host
        {"nubrio:/xconnect", false},
        {"nubrio:\\\\connect", false},
        {"nubrio://", false},
        {"nubrio://other", false},
        {"nubrio://connectx", false},
        {"nubrio://connect.evil", false},
        {"nubrio://evil@", false},
        {"nubrio://[::1]", false},
        {"nubrios://connect", false},
        {"xnubrio://connect", false},
        {"https://connect", false},
        {"//connect", false},
        {"connect", false},
        {"", false},
        {"nubrio://conn\xff" "ect", false},
        {"nubrio://\xc3\x28", false},
    };
    for (auto [url, matches] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(editor::isConnectLink(url), matches);
    }
    EXPECT_TRUE(editor::isConnectLink("nubrio://connect/" + std::string(1 << 20, 'a')));
    EXPECT_FALSE(editor::isConnectLink("nubrio://" + std::string(1 << 20, 'c')));
}

TEST_F(EditorTest, LinksOpenTheEditorOnceWhenReadyOrParkUntilReady) {
    fake.workspace.install("com.google.Chrome", "google-chrome.desktop");
    launch({"--background"});
    nubrio->applicationOpenUrls({"https://example.com", "mailto:x", "nubrio://other"});
    EXPECT_FALSE(state().openWhenReady());

    nubrio->applicationOpenUrls({"https://example.com", "nubrio://connect"});
    EXPECT_TRUE(state().openWhenReady());
    EXPECT_TRUE(fake.workspace.opened.empty());
    EXPECT_EQ(statusLine(), kPreparing);
    EXPECT_EQ(fake.tasks.tasks.size(), 1u);
    answerReady();
    EXPECT_EQ(fake.workspace.opened.size(), 1u);

    nubrio->applicationOpenUrls({"nubrio://connect", "nubrio://connect/again"});
    EXPECT_EQ(fake.workspace.opened.size(), 2u);
}

TEST_F(EditorTest, LinkWithoutAWorkerOnlyParks) {
    make();
    fake.workspace.install("com.google.Chrome", "google-chrome.desktop");
    nubrio->applicationOpenUrls({"nubrio://connect"});
    EXPECT_TRUE(state().openWhenReady());
    EXPECT_TRUE(fake.workspace.opened.empty());
    EXPECT_TRUE(fake.tasks.tasks.empty());
}

}  // namespace
}  // namespace nubrio::testing
