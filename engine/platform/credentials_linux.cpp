// Credentials on the freedesktop Secret Service through libsecret: one item
// per target, found by its "target" attribute, the account name in a second
// attribute and the secret as a binary value (passwords are bytes, not text).
//
// The Secret Service lives on the D-Bus session bus. The engine also runs
// where there is none (headless, over ssh): there every call fails at once
// rather than letting the bus library launch a bus or the bus activate a
// keyring daemon, either of which can stall start-up for many seconds.

#include "engine/platform/credentials.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace qev::platform {
namespace {

constexpr const char* kSecretsBusName = "org.freedesktop.secrets";
// Every call to the store is answered within this many milliseconds or fails.
constexpr int kCallTimeoutMs = 5000;

const SecretSchema& Schema() {
  // Matched by attributes alone, so items written by other tools under the
  // same target are found too.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.selvo.Qev.Credential";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return schema;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct HashUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ItemListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using HashPtr = std::unique_ptr<GHashTable, HashUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

std::string Message(GError* e, const char* fallback) {
  return e && e->message ? std::string(e->message) : std::string(fallback);
}

bool SessionBusKnown() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  // Without the variable the bus library looks for the per-user bus socket
  // before it would try to launch a bus of its own.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  std::string socket = std::string(runtime) + "/bus";
  return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The shared Secret Service proxy, or empty with `error` filled.
ServicePtr Connect(std::string& error) {
  if (!SessionBusKnown()) {
    error = "No Secret Service: there is no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
    return nullptr;
  }
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorPtr busError(raw);
  if (!bus) {
    error = "No Secret Service: cannot connect to the D-Bus session bus: " +
            Message(raw, "unknown error");
    return nullptr;
  }
  std::unique_ptr<GDBusConnection, GObjectUnref> busRef(bus);
  // The shared bus connection would end the whole process when the bus goes
  // away; losing the credential store must not end the engine.
  g_dbus_connection_set_exit_on_close(bus, FALSE);

  // Asked without auto-start: a keyring daemon the bus would activate on
  // demand may prompt or hang on a machine without a desktop.
  raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kSecretsBusName), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &raw);
  ErrorPtr ownerError(raw);
  if (!reply) {
    error = "No Secret Service: the D-Bus session bus does not answer: " +
            Message(raw, "unknown error");
    return nullptr;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  if (!owned) {
    error = "No Secret Service is running on the D-Bus session bus";
    return nullptr;
  }

  raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
  ErrorPtr serviceError(raw);
  if (!service) {
    error = "No Secret Service: " + Message(raw, "unknown error");
    return nullptr;
  }
  g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(service), kCallTimeoutMs);
  return ServicePtr(service);
}

HashPtr Attributes(const std::string& target, const std::string* account) {
  HashPtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("target"),
                      const_cast<char*>(target.c_str()));
  if (account)
    g_hash_table_insert(attributes.get(), const_cast<char*>("account"),
                        const_cast<char*>(account->c_str()));
  return attributes;
}

// Every item stored under `target`, secrets loaded when they can be.
ItemListPtr Search(SecretService* service, const std::string& target, bool loadSecrets,
                   std::string& error, bool& failed) {
  HashPtr attributes = Attributes(target, nullptr);
  GError* raw = nullptr;
  int flags = SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
  GList* items = secret_service_search_sync(service, &Schema(), attributes.get(),
                                            static_cast<SecretSearchFlags>(flags), nullptr, &raw);
  ErrorPtr searchError(raw);
  failed = raw != nullptr;
  if (failed) error = Message(raw, "searching the Secret Service failed");
  return ItemListPtr(items);
}

std::string AccountOf(SecretItem* item) {
  HashPtr attributes(secret_item_get_attributes(item));
  if (!attributes) return {};
  auto* account = static_cast<const char*>(g_hash_table_lookup(attributes.get(), "account"));
  return account ? std::string(account) : std::string();
}

bool ValidUtf8(const std::string& text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) &&
         text.find('\0') == std::string::npos;
}

}  // namespace

int WriteCredential(const std::string& target, const std::string& account,
                    const std::string& secret, std::string& error) {
  if (!ValidUtf8(target) || !ValidUtf8(account)) {
    error = "The account name is not valid UTF-8 text";
    return kCredentialFailed;
  }
  ServicePtr service = Connect(error);
  if (!service) return kCredentialFailed;

  HashPtr attributes = Attributes(target, &account);
  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                  "application/octet-stream"));
  GError* raw = nullptr;
  gboolean stored = secret_service_store_sync(service.get(), &Schema(), attributes.get(),
                                              SECRET_COLLECTION_DEFAULT, target.c_str(),
                                              value.get(), nullptr, &raw);
  ErrorPtr storeError(raw);
  if (!stored) {
    error = Message(raw, "storing the credential failed");
    return kCredentialFailed;
  }

  // The store replaced an item with the same target and account; an item of
  // the same target under another account name is the previous credential.
  bool failed = false;
  ItemListPtr items = Search(service.get(), target, false, error, failed);
  if (failed) return kCredentialFailed;
  for (GList* l = items.get(); l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (AccountOf(item) == account) continue;
    raw = nullptr;
    if (!secret_item_delete_sync(item, nullptr, &raw)) {
      ErrorPtr deleteError(raw);
      error = Message(raw, "removing the previous credential failed");
      return kCredentialFailed;
    }
  }
  return kCredentialOk;
}

int ReadCredential(const std::string& target, std::string& account, std::string& secret,
                   std::string& error) {
  if (!ValidUtf8(target)) {
    error = "The target name is not valid UTF-8 text";
    return kCredentialFailed;
  }
  ServicePtr service = Connect(error);
  if (!service) return kCredentialFailed;

  bool failed = false;
  ItemListPtr items = Search(service.get(), target, true, error, failed);
  if (failed) return kCredentialFailed;
  if (!items) return kCredentialNotFound;

  // Normally one item; if another tool left several, the newest counts.
  SecretItem* newest = nullptr;
  for (GList* l = items.get(); l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (!newest || secret_item_get_modified(item) > secret_item_get_modified(newest))
      newest = item;
  }
  ValuePtr value(secret_item_get_secret(newest));
  if (!value) {
    error = secret_item_get_locked(newest) ? "The keyring holding the credential is locked"
                                           : "The credential's secret could not be read";
    return kCredentialFailed;
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  account = AccountOf(newest);
  secret.assign(bytes, length);
  return kCredentialOk;
}

int DeleteCredential(const std::string& target, std::string& error) {
  if (!ValidUtf8(target)) {
    error = "The target name is not valid UTF-8 text";
    return kCredentialFailed;
  }
  ServicePtr service = Connect(error);
  if (!service) return kCredentialFailed;

  HashPtr attributes = Attributes(target, nullptr);
  GError* raw = nullptr;
  gboolean removed = secret_service_clear_sync(service.get(), &Schema(), attributes.get(),
                                               nullptr, &raw);
  ErrorPtr clearError(raw);
  if (raw) {
    error = Message(raw, "removing the credential failed");
    return kCredentialFailed;
  }
  return removed ? kCredentialOk : kCredentialNotFound;
}

}  // namespace qev::platform
