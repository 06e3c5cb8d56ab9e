#include "platform/gui/browser_pane.h"

#include <windows.h>
// windows.h first: the OLE and browser headers build on its types.
#include <exdisp.h>
#include <exdispid.h>
#include <ole2.h>
#include <oleauto.h>

#include <chrono>
#include <map>
#include <string>

#include "platform/gui/events.h"
#include "platform/gui/win32/win32_window.h"
#include "platform/os/threads.h"

namespace {

// The pane counts as ready at the first page's DocumentComplete, or at its
// NavigateError (Wine without its HTML engine reports that for about:blank
// after about 0.4 s and never completes it), and after 30 s at most.
constexpr auto READY_LIMIT = std::chrono::seconds(30);
constexpr wchar_t PANE_CLASS[] = L"YoutubeToMp4BrowserPane";

// The site the browser control lives in: the client site, the in-place site
// and frame it asks for (mingw has no ATL, so written out here), and the
// receiver of its events (DWebBrowserEvents2 through IDispatch). One per
// pane; it lives as long as the process, as the control does.
class PaneSite final : public IOleClientSite, public IOleInPlaceSite, public IOleInPlaceFrame, public IDispatch {
 public:
  PaneSite(int32_t number, HWND host) : number_(number), host_(host) {}

  bool ready() const { return ready_; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IOleClientSite)) {
      *object = static_cast<IOleClientSite*>(this);
    } else if (IsEqualIID(id, IID_IOleInPlaceSite) || IsEqualIID(id, IID_IOleWindow)) {
      *object = static_cast<IOleInPlaceSite*>(this);
    } else if (IsEqualIID(id, IID_IOleInPlaceFrame) || IsEqualIID(id, IID_IOleInPlaceUIWindow)) {
      *object = static_cast<IOleInPlaceFrame*>(this);
    } else if (IsEqualIID(id, IID_IDispatch) || IsEqualIID(id, DIID_DWebBrowserEvents2)) {
      *object = static_cast<IDispatch*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  // The site outlives every reference the control holds.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  // IOleClientSite
  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
    *moniker = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override {
    *container = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow (for both the in-place site and the frame)
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
    *window = host_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, RECT* position,
                                             RECT* clip, OLEINPLACEFRAMEINFO* frameInfo) override {
    *frame = static_cast<IOleInPlaceFrame*>(this);
    *document = nullptr;
    GetClientRect(host_, position);
    GetClientRect(host_, clip);
    frameInfo->fMDIApp = FALSE;
    frameInfo->hwndFrame = host_;
    frameInfo->haccel = nullptr;
    frameInfo->cAccelEntries = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

  // IOleInPlaceUIWindow and IOleInPlaceFrame: no tool space, menus or
  // accelerators of the frame's own.
  HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
  HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
  HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

  // IDispatch: the control's events.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    switch (id) {
      case DISPID_DOCUMENTCOMPLETE:
      case DISPID_NAVIGATEERROR:
        ready_ = true;
        Raise();
        break;
      case DISPID_BEFORENAVIGATE2:    // a load starts
      case DISPID_NAVIGATECOMPLETE2:  // it is committed
      case DISPID_DOWNLOADCOMPLETE:   // it ends
      case DISPID_TITLECHANGE:        // the title
      case DISPID_PROGRESSCHANGE:     // the progress
      case DISPID_STATUSTEXTCHANGE:   // a link hovered
        Raise();
        break;
      default:
        break;
    }
    return S_OK;
  }

 private:
  void Raise() const {
    if (!ControlEventsMuted()) QueueEvent(EVENT_CONTROL, number_);
  }

  const int32_t number_;
  const HWND host_;
  bool ready_ = false;
};

struct Pane {
  PaneSite* site;
  IWebBrowser2* browser;
};

// The panes by control number; UI thread only.
std::map<int32_t, Pane> panes;

LRESULT CALLBACK PaneHostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

void Navigate(IWebBrowser2* browser, const Text& address) {
  VARIANT url;
  VariantInit(&url);
  url.vt = VT_BSTR;
  url.bstrVal = SysAllocString(WideText(address).c_str());
  VARIANT none;
  VariantInit(&none);
  browser->Navigate2(&url, &none, &none, &none, &none);
  VariantClear(&url);
}

// Creates the control in `host`; null when the system has none.
IWebBrowser2* EmbedBrowser(PaneSite* site, HWND host) {
  IOleObject* object = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                              reinterpret_cast<void**>(&object))))
    return nullptr;
  object->SetClientSite(site);
  RECT area;
  GetClientRect(host, &area);
  object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, host, &area);
  IWebBrowser2* browser = nullptr;
  object->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser));
  object->Release();
  if (browser == nullptr) return nullptr;
  browser->put_Left(0);
  browser->put_Top(0);
  browser->put_Width(area.right);
  browser->put_Height(area.bottom);
  browser->put_Silent(VARIANT_TRUE);  // no script error dialogs
  IConnectionPointContainer* points = nullptr;
  if (SUCCEEDED(browser->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&points)))) {
    IConnectionPoint* events = nullptr;
    if (SUCCEEDED(points->FindConnectionPoint(DIID_DWebBrowserEvents2, &events))) {
      DWORD cookie = 0;
      events->Advise(static_cast<IDispatch*>(site), &cookie);
      events->Release();
    }
    points->Release();
  }
  return browser;
}

}  // namespace

bool CreateBrowserPane(int32_t number, Rect box, const Text& initialAddress) {
  WNDCLASSEXW hostClass{};
  hostClass.cbSize = sizeof(hostClass);
  hostClass.lpfnWndProc = PaneHostProc;
  hostClass.hInstance = GetModuleHandleW(nullptr);
  hostClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  hostClass.lpszClassName = PANE_CLASS;
  RegisterClassExW(&hostClass);
  HWND host = CreateControlWindow(number, ControlKind::BrowserPane, PANE_CLASS, L"", WS_CLIPCHILDREN, 0, box, false);
  if (host == nullptr) return false;
  auto* site = new PaneSite(number, host);  // lives as long as the process
  IWebBrowser2* browser = EmbedBrowser(site, host);
  if (browser == nullptr) return false;
  panes[number] = {site, browser};

  Navigate(browser, "about:blank");
  const auto deadline = std::chrono::steady_clock::now() + READY_LIMIT;
  while (!site->ready() && std::chrono::steady_clock::now() < deadline) {
    if (!PumpUiOnce(false)) Pause(1);
  }
  if (!initialAddress.empty()) Navigate(browser, initialAddress);
  return true;
}

void OpenInBrowserPane(int32_t number, const Text& address) {
  const auto pane = panes.find(number);
  if (pane != panes.end() && !address.empty()) Navigate(pane->second.browser, address);
}

Text BrowserPaneText(int32_t number) {
  const auto pane = panes.find(number);
  if (pane == panes.end()) return Text();
  BSTR location = nullptr;
  if (FAILED(pane->second.browser->get_LocationURL(&location)) || location == nullptr) return Text();
  const Text text = TextFromWide(location);
  SysFreeString(location);
  return text;
}
