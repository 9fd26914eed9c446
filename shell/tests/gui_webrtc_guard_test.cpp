// The WebRTC guard in the real web view: the app's top document keeps WebRTC, every frame
// below it and every plugin-origin document loses it, javascript: frame addresses never load,
// frames made by insertion methods are locked before the page reaches them, and only the first
// failure of a run reaches the console.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "../../appshell/tests/gui_harness.hpp"
#include "appshell/app.hpp"
#include "test_support.hpp"
#include "webrtc_guard.hpp"

using namespace tarvo::appshell;

namespace {

// Runs before the guard in every frame (test only): records the console, adds two extra
// RTC-named globals, and in the plugin window makes two members impossible to hook. A frame
// named "unguarded" disarms its own run of the guard (the guard there captures a definer that
// always throws), so only the guard of the realm above can lock it: that is how the tests see
// the layer that reaches into child realms, whatever the web view injects by itself.
constexpr const char* kPrelude = R"JS((() => {
  const log = [];
  Object.defineProperty(window, '__guardLog', { value: log });
  if (window.name === 'unguarded') {
    Object.defineProperty = () => { throw new TypeError('disarmed'); };
    Reflect.deleteProperty = () => true;
  }
  for (const kind of ['error', 'warn']) {
    const original = console[kind].bind(console);
    console[kind] = (...args) => { log.push(kind + ': ' + args.join(' ')); original(...args); };
  }
  window.RTCExtraThing = 1;
  window.webkitRTCExtra = 2;
  if (location.protocol === 'tarvo-plugin:' && window.top === window) {
    Object.defineProperty(Node.prototype, 'appendChild', { configurable: false, writable: false });
    Object.defineProperty(CharacterData.prototype, 'before', { configurable: false, writable: false });
  }
})();)JS";

// What a frame reports about one window.
constexpr const char* kProbe = R"JS(
const GUARDED = ['RTCPeerConnection', 'webkitRTCPeerConnection', 'RTCDataChannel', 'RTCIceCandidate',
  'RTCSessionDescription', 'RTCRtpSender', 'RTCRtpReceiver', 'RTCRtpTransceiver', 'RTCDtlsTransport',
  'RTCIceTransport', 'RTCSctpTransport', 'RTCCertificate'];
function probe(w) {
  const out = {};
  out.peer = typeof w.RTCPeerConnection;
  out.allUndefined = GUARDED.every((n) => w[n] === undefined);
  out.allLocked = GUARDED.every((n) => {
    const d = Object.getOwnPropertyDescriptor(w, n);
    return !!d && d.value === undefined && !d.writable && !d.configurable && !d.enumerable;
  });
  try { Object.defineProperty(w, 'RTCPeerConnection', { value: 1 }); out.redefined = true; }
  catch (e) { out.redefined = false; }
  w.RTCDataChannel = 5;
  out.assigned = w.RTCDataChannel !== undefined;
  out.extra = w.RTCExtraThing === undefined ? null : w.RTCExtraThing;
  out.extraWebkit = w.webkitRTCExtra === undefined ? null : w.webkitRTCExtra;
  return out;
}
function locked(w) {
  const d = Object.getOwnPropertyDescriptor(w, 'RTCPeerConnection');
  const e = Object.getOwnPropertyDescriptor(w, 'RTCExtraThing');
  // The extra global exists only where the prelude ran: a frame's first window may have none.
  return !!d && !d.configurable && d.value === undefined && (!e || (!e.configurable && e.value === undefined));
}
)JS";

// The app's top document with two children, one from each scheme. It probes its own window first,
// then collects one message from each child, keyed by location.protocol, and reports when both
// keys are there. A child that stays silent means no report, so the run ends at the deadline. The
// probe reads the descriptors before it tries to redefine and assign, since those attempts change
// an unguarded window.
const std::string kMain = std::string(R"HTML(<!doctype html><html><body>
<iframe id="same" src="tarvo://localhost/child.html"></iframe>
<iframe id="cross" src="tarvo-plugin://localhost/child.html"></iframe>
<script>)HTML") + kProbe + R"HTML(
const report = { top: probe(window), kids: {} };
window.addEventListener('message', (e) => {
  report.kids[e.data.where] = e.data.probe;
  if (Object.keys(report.kids).length === 2) {
    report.log = window.__guardLog;
    window.__TARVO_IPC__.invoke('report', report);
  }
});
</script></body></html>)HTML";

// The same probe in a window without the guard: what the platform itself offers.
const std::string kBare = std::string(R"HTML(<!doctype html><html><body><script>)HTML") + kProbe +
                          R"HTML(
window.__TARVO_IPC__.invoke('report', { top: probe(window) });
</script></body></html>)HTML";

// Served under both schemes, so a parent can embed it as a same-origin or a cross-origin child.
// The target '*' is needed because the parent's origin differs in some of these pairings. Its
// location.protocol, such as "tarvo-plugin:", tells the parent which child is speaking.
const std::string kChild = std::string(R"HTML(<!doctype html><html><body><script>)HTML") + kProbe +
                           R"HTML(
parent.postMessage({ where: location.protocol, probe: probe(window) }, '*');
</script></body></html>)HTML";

// The plugin-origin top document: the insertion methods, the frame routes and the javascript:
// address variants.
const std::string kPluginTop =
    std::string(R"HTML(<!doctype html><html><body><script>)HTML") + kProbe + R"HTML(</script>
<iframe id="parsed" name="unguarded"></iframe>
<script>const parsedAtOnce = locked(window.frames[0]);</script>
<iframe id="cross" src="tarvo://localhost/child.html"></iframe>
<div id="work"></div>
<script>
const work = document.getElementById('work');
window.__ran = [];
const report = { self: probe(window), parsedAtOnce, inserted: {}, routes: {}, refused: {} };
const crossProbe = new Promise((resolve) => window.addEventListener('message', (e) => resolve(e.data.probe)));
const FIRST_NEW = 2;  // frames[0] parsed, frames[1] cross
function fresh() { work.replaceChildren(); const box = document.createElement('div'); work.insertBefore(box, null); return box; }
// Each new frame has an address, so it does not load at once: what the page reaches right after
// the insertion is the frame's first window, which only the guard above can have locked.
function frame() { const f = document.createElement('iframe'); f.name = 'unguarded'; f.src = 'blank.html'; return f; }
const MARKUP = '<iframe name="unguarded" src="blank.html"></iframe>';

// Insertion methods: the new frame is reached by frame indexing right away.
const insertions = {
  insertBefore: (box) => box.insertBefore(frame(), null),
  replaceChild: (box) => { const d = document.createElement('span'); box.insertBefore(d, null); box.replaceChild(frame(), d); },
  append: (box) => box.append(frame()),
  prepend: (box) => box.prepend(frame()),
  replaceChildren: (box) => box.replaceChildren(frame()),
  before: (box) => { const d = document.createElement('span'); box.prepend(d); d.before(frame()); },
  after: (box) => { const d = document.createElement('span'); box.prepend(d); d.after(frame()); },
  replaceWith: (box) => { const d = document.createElement('span'); box.prepend(d); d.replaceWith(frame()); },
  insertAdjacentElement: (box) => box.insertAdjacentElement('afterbegin', frame()),
  insertAdjacentHTML: (box) => box.insertAdjacentHTML('afterbegin', MARKUP),
  innerHTML: (box) => { box.innerHTML = MARKUP; },
  outerHTML: (box) => { const d = document.createElement('span'); box.prepend(d); d.outerHTML = MARKUP; },
  rangeInsertNode: (box) => { const r = document.createRange(); r.selectNodeContents(box); r.insertNode(frame()); },
  execCommand: (box) => {
    box.contentEditable = 'true'; box.focus();
    const r = document.createRange(); r.selectNodeContents(box);
    const s = getSelection(); s.removeAllRanges(); s.addRange(r);
    document.execCommand('insertHTML', false, MARKUP);
  },
  textReplaceWith: (box) => { const t = document.createTextNode('x'); box.prepend(t); t.replaceWith(frame()); },
  fragmentAppend: (box) => { const f = document.createDocumentFragment(); f.append(frame()); box.prepend(f); },
};
for (const [name, insert] of Object.entries(insertions)) {
  try {
    const box = fresh();
    insert(box);
    const w = window.frames[FIRST_NEW];
    report.inserted[name] = w ? locked(w) : 'no frame';
  } catch (e) { report.inserted[name] = 'threw ' + e; }
}

// appendChild could not be hooked here (the prelude froze it): it keeps working, and the
// getters still lock the frame before handing it out.
const routes = {
  contentWindow: (f) => f.contentWindow,
  contentDocument: (f) => f.contentDocument.defaultView,
  length: () => { void window.length; return window.frames[FIRST_NEW]; },
};
for (const [name, reach] of Object.entries(routes)) {
  try {
    const box = fresh();
    const f = frame();
    box.appendChild(f);
    const w = reach(f);
    report.routes[name] = locked(w);
  } catch (e) { report.routes[name] = 'threw ' + e; }
}
report.appendChildWorks = (() => { const box = fresh(); const s = document.createElement('b'); box.appendChild(s); return s.parentNode === box; })();

// A frame made inside a child realm by that realm's own insertion method.
try {
  const box = fresh();
  const outer = frame();
  box.prepend(outer);
  const inner = outer.contentDocument.createElement('iframe');
  outer.contentDocument.body.insertBefore(inner, null);
  report.grandchild = locked(outer.contentWindow.frames[0]);
} catch (e) { report.grandchild = 'threw ' + e; }

// A page that adds "get" to the object prototype and setters to the array prototype's
// indices does not steer the guard when it hooks a new realm or refuses an address.
try {
  const box = fresh();
  const outer = frame();
  Object.defineProperty(Object.prototype, 'get', { value: function () { return 1; }, configurable: true, writable: true });
  Object.defineProperty(Array.prototype, '1', {
    get() { return 'javascript:parent.parent.__ran.push("polluted")'; }, set() {}, configurable: true });
  box.prepend(outer);
  const inner = outer.contentDocument.createElement('iframe');
  inner.name = 'unguarded';
  inner.setAttribute('src', 'blank.html');
  outer.contentDocument.body.insertBefore(inner, null);
  delete Object.prototype.get;
  delete Array.prototype[1];
  report.polluted = { outer: locked(window.frames[FIRST_NEW]), inner: locked(outer.contentWindow.frames[0]),
                      src: inner.getAttribute('src') };
} catch (e) {
  delete Object.prototype.get;
  delete Array.prototype[1];
  report.polluted = 'threw ' + e;
}

// javascript: addresses.
const JS = (tag) => 'javascript:parent.__ran.push("' + tag + '")';
const connected = (tag) => { const f = frame(); f.dataset.tag = tag; work.prepend(f); return f; };
work.replaceChildren();
const cases = [];
{ const f = connected('upper'); f.src = 'JAVASCRIPT:parent.__ran.push("upper")'; cases.push(['upper', f, 'src']); }
{ const f = connected('spaces'); f.src = '   ' + JS('spaces'); cases.push(['spaces', f, 'src']); }
{ const f = connected('controls'); f.src = 'ja\tva\nscr\ript:parent.__ran.push("controls")'; cases.push(['controls', f, 'src']); }
{ const o = document.createElement('object'); o.data = JS('object'); work.prepend(o); cases.push(['object', o, 'data']); }
{ const f = connected('setAttribute'); f.setAttribute('SRC', JS('setAttribute')); cases.push(['setAttribute', f, 'src']); }
{ const f = frame(); f.setAttributeNS('urn:x', 'x:src', JS('ns')); report.refused.setAttributeNS = f.getAttributeNS('urn:x', 'src'); }
{ const f = frame(); f.src = JS('detached'); report.refused.detached = f.getAttribute('src'); }
const holder = document.createElement('div');
work.prepend(holder);
holder.innerHTML = '<iframe src="' + JS('innerHTML') + '"></iframe>';
const parsed = new DOMParser().parseFromString('<iframe src="' + JS('parser') + '"></iframe>', 'text/html', { extra: 1 });
const fromParser = document.adoptNode(parsed.body.firstChild);
holder.appendChild(fromParser);
// Inside shadow roots, a closed one included.
const shadows = {};
for (const mode of ['open', 'closed']) {
  const host = document.createElement('div');
  work.prepend(host);
  const root = host.attachShadow({ mode });
  root.innerHTML = '<p><iframe src="' + JS('shadow-' + mode) + '"></iframe></p>';
  shadows[mode] = root;
}
const before = document.createElement('i'), after = document.createElement('u');
const inPlace = frame();
holder.appendChild(before); holder.appendChild(inPlace); holder.appendChild(after);

(async () => {
  await new Promise((r) => setTimeout(r, 0));
  // A frame in place whose address is changed behind the hooks' back is taken out and put back.
  inPlace.attributes.src.value = JS('inPlace');
  await new Promise((r) => setTimeout(r, 0));
  for (const [tag, el, attr] of cases) report.refused[tag] = el.getAttribute(attr);
  report.refused.innerHTML = holder.querySelector('iframe').getAttribute('src');
  report.refused.parser = fromParser.getAttribute('src');
  report.refused.inPlace = inPlace.getAttribute('src');
  for (const mode of ['open', 'closed'])
    report.refused['shadow-' + mode] = shadows[mode].querySelector('iframe').getAttribute('src');
  report.inPlaceKept = inPlace.previousSibling === before && inPlace.nextSibling === after && inPlace.isConnected;
  await new Promise((r) => setTimeout(r, 500));
  report.ran = window.__ran;
  report.cross = await crossProbe;
  report.log = window.__guardLog;
  window.__TARVO_IPC__.invoke('report', report);
})();
</script></body></html>)HTML";

// Collects what the windows send; the invoke handler fills it and the test reads it after the run.
struct Reports {
    std::mutex mutex;
    // Keyed by window label. A second report from the same window replaces the first and does not
    // raise the count that ends the run.
    std::map<std::string, Json> by_window;
};

// Opens a window in three steps whose order matters: create it without an address, switch the web
// view's settings, then load the page. With guarded set to false the window gets the prelude alone
// and serves as the reference.
std::expected<void, std::string> open_window(App& app, const std::string& label,
                                             const std::string& url, bool guarded = true) {
    WindowHooks hooks;
    // The prelude goes in ahead of the guard. It has to wrap the console before the guard can log,
    // and freeze members or disarm a frame before the guard picks up the functions it works with.
    hooks.init_scripts.push_back({kPrelude, true});
    // Leaving out only this script keeps the bare window comparable with the main one: both still
    // get the prelude's extra globals.
    if (guarded) hooks.init_scripts.push_back({tarvo::shell::webrtc_guard_script(), true});
    // No address is given here, so that nothing from the page runs before the settings below are
    // in place.
    auto w =
        app.create_window(WindowConfig{.label = label, .title = label, .width = 640, .height = 480},
                          std::move(hooks));
    if (!w) return std::unexpected(w.error());
    // WebKitGTK leaves WebRTC off unless asked; the guard must hold either way, but the app's
    // top document can only be seen keeping it when it is on.
    auto* view = static_cast<WebKitWebView*>(app.native_webview(label));
    // Both settings belong to this view and must be on before the load, as the page's script
    // probes the globals as soon as it runs.
    webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(view), TRUE);
    webkit_settings_set_enable_webrtc(webkit_web_view_get_settings(view), TRUE);
    // Only starts the load. A page that fails to load is not noticed here but shows up later as a
    // report that never arrives.
    webkit_web_view_load_uri(view, url.c_str());
    return {};
}

}  // namespace

// Runs three windows in one app: "bare" without the guard, "main" with the app's page and "plugin"
// with a plugin-origin page. Each page does its own checks in script and sends one report, and all
// the comparisons are made here after the loop has ended.
TEST(WebrtcGuardGui, FramesPluginDocumentsAndJavascriptAddresses) {
    auto reports = std::make_shared<Reports>();
    AppBuilder builder;
    builder.options(AppOptions{.app_id = "test", .sandbox = true});
    // The index and bare pages exist only under this scheme, while child.html exists under both,
    // so that a frame can be same-origin or cross-origin to its parent.
    builder.scheme("tarvo", [](App&, const SchemeRequest& req) {
        if (req.path == "/index.html") return tarvo::shell::test::html_page(kMain);
        if (req.path == "/bare.html") return tarvo::shell::test::html_page(kBare);
        if (req.path == "/child.html") return tarvo::shell::test::html_page(kChild);
        return SchemeResponse{.status = 404};
    });
    builder.scheme("tarvo-plugin", [](App&, const SchemeRequest& req) {
        if (req.path == "/top.html") return tarvo::shell::test::html_page(kPluginTop);
        // The frames the plugin page inserts use the relative address "blank.html", which resolves
        // to this scheme. They are therefore same-origin with the page, which lets it reach into
        // contentDocument.
        if (req.path == "/blank.html")
            return tarvo::shell::test::html_page("<!doctype html><p>blank</p>");
        if (req.path == "/child.html") return tarvo::shell::test::html_page(kChild);
        return SchemeResponse{.status = 404};
    });
    builder.invoke_handler([reports](App& app, Invocation call) {
        if (call.command != "report") return false;
        // Held until the handler returns, so storing the report and counting the windows form one
        // step.
        std::lock_guard lock(reports->mutex);
        reports->by_window[call.webview_label] = call.args;
        call.respond.resolve(nullptr);
        // Three is the number of windows opened in setup. Adding a window there means raising this
        // too, or the app exits before the last report.
        if (reports->by_window.size() == 3) app.exit(0);
        return true;
    });
    builder.setup([](App& app) -> std::expected<void, std::string> {
        // The first window that cannot be created ends the setup with its error. This one passes
        // false to go without the guard.
        if (auto r = open_window(app, "bare", "tarvo://localhost/bare.html", false); !r) return r;
        if (auto r = open_window(app, "main", "tarvo://localhost/index.html"); !r) return r;
        return open_window(app, "plugin", "tarvo-plugin://localhost/top.html");
    });
    auto app = builder.build();
    ASSERT_TRUE(app.has_value()) << app.error();
    // The code is 0 when the handler called exit, so past this line the reports of the three
    // windows are present.
    ASSERT_EQ(gui_test::run_with_deadline(**app), 0) << "the pages did not report in time";

    // operator[] would add a null entry for an unknown label, so the labels here must match those
    // used in setup.
    const Json& main = reports->by_window["main"];
    const Json& plugin = reports->by_window["plugin"];
    SCOPED_TRACE(main.dump(1));
    SCOPED_TRACE(plugin.dump(1));

    // The app's own top document keeps its WebRTC globals as the platform offers them (this
    // build of the web view may leave the constructors out), untouched and redefinable.
    const Json& bare = reports->by_window["bare"]["top"];
    // Compares the whole probe result with the unguarded window, so the test holds whether or not
    // the platform offers the constructors. A single property changed by the guard would make the
    // two differ.
    EXPECT_EQ(main["top"], bare);
    // The comparison above would also pass if both windows were locked, so these two lines pin
    // down that the names are open here.
    EXPECT_EQ(main["top"]["allLocked"], false);
    EXPECT_EQ(main["top"]["redefined"], true);
    // The values 1 and 2 come from the prelude. They show that it ran in this window and that the
    // guard left RTC-named globals alone in the top document.
    EXPECT_EQ(main["top"]["extra"], 1);
    EXPECT_EQ(main["top"]["extraWebkit"], 2);
    // The prelude freezes members only in the plugin's top document, so a guard that works
    // normally here has nothing to log.
    EXPECT_EQ(main["log"], Json::array());

    // Below it, same-origin or not, every name is locked, the extra RTC globals included.
    auto expect_locked = [](const Json& p, const std::string& where) {
        // Names the frame in a failure message, as the same checks run for several of them.
        SCOPED_TRACE(where);
        EXPECT_EQ(p["peer"], "undefined");
        // This alone would also pass if the names were simply missing. The next check demands an
        // own property on the window that is undefined and neither writable, configurable nor
        // enumerable.
        EXPECT_EQ(p["allUndefined"], true);
        EXPECT_EQ(p["allLocked"], true);
        // The probe tried to define RTCPeerConnection with the value 1 and must have got an
        // exception.
        EXPECT_EQ(p["redefined"], false);
        // The probe's script is not in strict mode, so writing 5 to the locked RTCDataChannel
        // throws nothing; the value just has to stay undefined.
        EXPECT_EQ(p["assigned"], false);
        // The probe turns undefined into null, since an undefined member would be dropped from the
        // JSON. Null here means the prelude's 1 is gone.
        EXPECT_EQ(p["extra"], nullptr);
        EXPECT_EQ(p["extraWebkit"], nullptr);
    };
    // The keys carry the colon because they are location.protocol as the child sent it.
    expect_locked(main["kids"]["tarvo:"], "same-origin child");
    expect_locked(main["kids"]["tarvo-plugin:"], "cross-origin child");
    expect_locked(plugin["self"], "plugin top document");
    // This child comes from the app's own scheme. It loses WebRTC all the same, as being the top
    // document is what counts and not the origin alone.
    expect_locked(plugin["cross"], "cross-origin child of the plugin document");
    // Taken by the script that directly follows the iframe tag. The frame is named "unguarded", so
    // its own guard was disarmed and the lock must come from the guard in the page above.
    EXPECT_EQ(plugin["parsedAtOnce"], true);

    // A failed method carries text instead of false in two cases, "no frame" or "threw" with the
    // error, so the mismatch shows what went wrong.
    for (const auto& [method, locked] : plugin["inserted"].items())
        EXPECT_EQ(locked, true) << method;
    // Keeps the loop from passing on an empty or shortened list. It must follow the number of
    // entries in the page's insertions table.
    EXPECT_EQ(plugin["inserted"].size(), 16u);
    // These frames were added with appendChild, which the prelude froze. No hook ran on insertion,
    // so the lock has to happen when the page reads contentWindow, contentDocument or length.
    for (const auto& [route, locked] : plugin["routes"].items()) EXPECT_EQ(locked, true) << route;
    // A member that cannot be hooked must still do its normal job: the element ends up in its new
    // parent.
    EXPECT_EQ(plugin["appendChildWorks"], true);
    // The inner frame was inserted with the child document's own insertBefore, which belongs to
    // another realm. It is locked only if the guard hooked that realm as well.
    EXPECT_EQ(plugin["grandchild"], true);
    // While the prototypes were altered, both frames still had to be locked. The address must
    // remain "blank.html": the planted getter on array index 1 offers a javascript: address, and
    // picking it up would change src. An exception leaves a text here, which fails the comparison.
    EXPECT_EQ(plugin["polluted"], (Json{{"outer", true}, {"inner", true}, {"src", "blank.html"}}));

    // Each value is the address attribute read back from the element, not the one the page set.
    // The tag says by which route the javascript: address was given.
    for (const auto& [tag, value] : plugin["refused"].items())
        EXPECT_EQ(value, "about:blank") << tag;
    // Twelve routes: five in the cases list, two read at once, then innerHTML, the parser, the
    // frame in place and two shadow roots. A new route in the page must be counted here.
    EXPECT_EQ(plugin["refused"].size(), 12u);
    // Taking the frame out and putting it back must not move it: it has to sit between the same
    // two siblings as before and still be connected.
    EXPECT_EQ(plugin["inPlaceKept"], true);
    // The attributes alone do not prove that no script ran. Each address would have pushed its tag
    // into this list, and the page waits another 500 ms before it reads the list, so late runs are
    // seen too.
    EXPECT_EQ(plugin["ran"], Json::array());

    // One report for the two members that could not be hooked, one warning for the refusals.
    const Json& log = plugin["log"];
    // Together with the two counts below this means exactly one error, one warning and nothing
    // else, although two members were frozen and many addresses were refused.
    ASSERT_EQ(log.size(), 2u);
    int errors = 0, warnings = 0;
    for (const auto& line : log) {
        const std::string text = line.get<std::string>();
        // Only the start is compared, because the engine's own error text follows it. It names
        // appendChild, so of the two frozen members that is the one reported, and
        // CharacterData.before stays silent.
        if (text.starts_with("error: webrtc guard: hook Node.appendChild failed: ")) ++errors;
        // This message has no variable part, so it is compared in full. The "warn: " in front was
        // added by the prelude's console wrapper.
        if (text ==
            "warn: webrtc guard: a frame's javascript: URL was refused (about:blank instead)")
            ++warnings;
    }
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(warnings, 1);
}
