// TransformNode: XSLT through libxslt. Source and stylesheet cross over as
// XML text, so the processor never sees the layer's DOM.
#include "platform/xml/XMLDoc.h"
#include "platform/rtl/NamedLock.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace
{

// No external DTD, no entity expansion, no network: a stylesheet or source
// reaches nothing outside its own text.
constexpr int kXSLTParseOptions = XML_PARSE_NONET;

// libxml2 and libxslt report through process-wide handlers; one transform
// at a time collects their messages.
TNamedMutex& TransformLock()
{
  static TNamedMutex lock("the XSLT transform lock");
  return lock;
}

std::string& CollectedMessages()
{
  // The collectors append here and RaiseTransformError reads it, with no lock of its own, so touch
  // it only while TransformLock is held.
  static std::string text;
  return text;
}

void CollectMessage(void*, const char* format, ...)
{
  char buffer[1024];
  va_list args;
  va_start(args, format);
  // A message can arrive in several calls, so pieces are appended as they come. vsnprintf cuts a
  // piece longer than 1023 characters and still terminates it.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  CollectedMessages() += buffer;
}

void CollectStructured(void*, xmlErrorPtr error)
{
  if (error && error->message)
    CollectedMessages() += error->message;
}

// Refuses every file and network access, stylesheet imports included.
xsltSecurityPrefsPtr SecurityPrefs()
{
  // Built once on first use and not freed afterwards: contexts and the process-wide default hold
  // the bare pointer.
  static xsltSecurityPrefsPtr prefs = [] {
    xsltSecurityPrefsPtr made = xsltNewSecurityPrefs();
    for (const xsltSecurityOption option : {XSLT_SECPREF_READ_FILE, XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY,
                                            XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK})
      xsltSetSecurityPrefs(made, option, xsltSecurityForbid);
    return made;
  }();
  return prefs;
}

// Handlers set for one transform and reset afterwards.
class TCollectingHandlers
{
public:
  TCollectingHandlers()
  {
    CollectedMessages().clear();
    xmlSetGenericErrorFunc(nullptr, CollectMessage);
    xmlSetStructuredErrorFunc(nullptr, CollectStructured);
    xsltSetGenericErrorFunc(nullptr, CollectMessage);
    // The context's own preferences would come too late for imports: xsltParseStylesheetDoc
    // resolves xsl:import and xsl:include before a transform context exists and consults the
    // default. The previous default is kept so that the destructor can put it back.
    FDefaultPrefs = xsltGetDefaultSecurityPrefs();
    xsltSetDefaultSecurityPrefs(SecurityPrefs());
  }
  ~TCollectingHandlers()
  {
    xsltSetDefaultSecurityPrefs(FDefaultPrefs);
    xsltSetGenericErrorFunc(nullptr, nullptr);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    xmlSetGenericErrorFunc(nullptr, nullptr);
  }
  TCollectingHandlers(const TCollectingHandlers&) = delete;
  TCollectingHandlers& operator=(const TCollectingHandlers&) = delete;

private:
  xsltSecurityPrefsPtr FDefaultPrefs;
};

[[noreturn]] void RaiseTransformError(const char* fallback)
{
  // Copied while the lock is held, because the next transform clears the shared text. Trailing
  // line ends and spaces go, and the fallback serves when nothing was reported.
  std::string message = CollectedMessages();
  while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
    message.pop_back();
  throw EXMLDocError(message.empty() ? std::string(fallback) : message);
}

struct TDocFree
{
  void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
struct TStylesheetFree
{
  void operator()(xsltStylesheetPtr style) const { xsltFreeStylesheet(style); }
};
struct TContextFree
{
  void operator()(xsltTransformContextPtr context) const { xsltFreeTransformContext(context); }
};
using TDoc = std::unique_ptr<xmlDoc, TDocFree>;

TDoc ParseText(const std::string& text)
{
  // The encoding argument overrides one declared in the text. Malformed text yields null, since no
  // recovery option is set.
  return TDoc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", kXSLTParseOptions));
}

} // namespace

std::string TXMLNode::TransformNode(const TXMLNode& stylesheet) const
{
  // Both nodes are written out before the lock is taken, so other transforms wait only for the
  // libxslt work.
  const std::string sourceText = XMLInScope();
  const std::string styleText = stylesheet.XMLInScope();
  std::lock_guard guard(TransformLock());
  // Declared after the guard and before the documents: locals die in reverse order, so the
  // handlers outlast the documents and are reset before the lock is released.
  const TCollectingHandlers handlers;

  TDoc styleDoc = ParseText(styleText);
  if (!styleDoc)
    RaiseTransformError("Das Stylesheet ist kein wohlgeformtes XML");
  // The stylesheet takes its document over, also when it fails.
  std::unique_ptr<xsltStylesheet, TStylesheetFree> style(xsltParseStylesheetDoc(styleDoc.get()));
  if (!style)
    RaiseTransformError("Das Stylesheet ist ung\xC3\xBCltig");
  // Ownership moves only now. While style is null, styleDoc still frees the document; from here
  // xsltFreeStylesheet frees it with the stylesheet, and keeping both owners would free it twice.
  styleDoc.release();
  if (style->errors > 0)
    RaiseTransformError("Das Stylesheet ist ung\xC3\xBCltig");

  TDoc source = ParseText(sourceText);
  if (!source)
    RaiseTransformError("Der Knoten ist kein wohlgeformtes XML");
  std::unique_ptr<xsltTransformContext, TContextFree> context(xsltNewTransformContext(style.get(), source.get()));
  if (!context)
    RaiseTransformError("Die Transformation kann nicht beginnen");
  xsltSetCtxtSecurityPrefs(SecurityPrefs(), context.get());
  TDoc result(xsltApplyStylesheetUser(style.get(), source.get(), nullptr, nullptr, nullptr, context.get()));
  // A result tree can come back although the run failed or was ended by xsl:message with
  // terminate, so the context's state decides too.
  if (!result || context->state != XSLT_STATE_OK)
    RaiseTransformError("Die Transformation ist fehlgeschlagen");

  xmlChar* text = nullptr;
  int length = 0;
  if (xsltSaveResultToString(&text, &length, result.get(), style.get()) < 0)
    RaiseTransformError("Das Ergebnis der Transformation kann nicht geschrieben werden");
  // An empty result can leave text null. The bytes are copied because the buffer is libxml2's and
  // is freed next.
  std::string output = text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length)) : std::string();
  xmlFree(text);
  return output;
}

void TXMLNode::TransformNode(const TXMLNode& stylesheet, TXMLDocument& output) const
{
  // The text is complete and the lock released before output is touched, so a failed transform
  // leaves output as it was.
  output.LoadFromXML(TransformNode(stylesheet));
}
