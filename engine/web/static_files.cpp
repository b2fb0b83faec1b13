/*
 * Answers a request for a static web UI file. The URI, with "/" read as "/client.htm", is first
 * checked for ".." segments and backslashes. In development mode the file is then read from the
 * development folder; otherwise it is looked up through the package function in the options. Both
 * sources answer 304 when the If-Modified-Since date matches. PackageFileLookup wraps the package
 * reader as that function.
 */
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "common/fields.h"
#include "engine/web/http_server.h"
#include "engine/web/http_session.h"
#include "common/package_reader.h"
#include "common/text.h"

namespace qev {

namespace {

// A development file path must stay below the development folder.
bool SafeRelativePath(const std::string& uri) {
  // Any ".." segment refuses the path, as in /img/../../x. A backslash anywhere refuses it as
  // well.
  for (const std::string& segment : SplitFields(uri, '/'))
    if (segment == "..") return false;
  return uri.find('\\') == std::string::npos;
}

}  // namespace

bool ServeStaticFile(HTTPSession& session, const HttpServerOptions& options) {
  std::string uri = session.Uri() == "/" ? std::string("/client.htm") : session.Uri();
  // Nullopt means there is no date to compare, so no 304 can be sent.
  std::optional<std::time_t> ims = session.Request().ifModifiedSince.ToUtc();
  std::string type = ContentTypeFor(uri);

  // A refused path gets 404 without either source being tried.
  if (!SafeRelativePath(uri)) {
    session.ReplyNotFound();
    return true;
  }
  if (options.devMode) {
    std::string path = options.devRoot + uri;
    struct stat st {};
    // Only a regular file counts. A missing file, a folder or a file that cannot be opened falls
    // through to the package lookup.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      // The seconds must match exactly: 304 is sent only when the browser's date equals the file's
      // modification time.
      if (ims && *ims == st.st_mtime) {
        session.Reply(304, type, std::string());
        return true;
      }
      std::ifstream in(path, std::ios::binary);
      std::ostringstream data;
      data << in.rdbuf();
      if (in) {
        session.Reply(200, type, data.str(), st.st_mtime);
        return true;
      }
    }
  }
  StaticEntry entry;
  // substr(1) drops the leading slash, so "/client.htm" is looked up as "client.htm". Without a
  // package function every file is not found.
  StaticLookup found = options.package ? options.package(uri.substr(1), ims, entry) : StaticLookup::NotFound;
  switch (found) {
    case StaticLookup::NotModified:
      session.Reply(304, type, std::string());
      break;
    case StaticLookup::NotFound:
      session.ReplyNotFound();
      break;
    case StaticLookup::Found:
      session.Reply(200, type, std::move(entry.data), entry.modified);
      break;
  }
  // Every branch above has already replied, so the request is never deferred.
  return true;
}

PackageLookupFn PackageFileLookup(std::function<std::string()> path) {
  // path() is called on each lookup, so a changed package path takes effect at the next request.
  return [path = std::move(path)](const std::string& name, std::optional<std::time_t> ims, StaticEntry& out) {
    PackageEntry entry;
    switch (FindPackageEntry(path(), WidenBytes(name), ims, entry)) {
      case PackageLookup::NotModified:
        return StaticLookup::NotModified;
      case PackageLookup::NotFound:
        return StaticLookup::NotFound;
      case PackageLookup::Found:
        break;
    }
    out.data = std::move(entry.data);
    out.modified = entry.modified;
    return StaticLookup::Found;
  };
}

}  // namespace qev
