#pragma once

// Names of the secrets kept in the system keychain. They are also the keys of the map of
// changed secrets that travels beside a settings record, where an empty value means that
// the secret is to be deleted.
namespace ivoreld::secret
{

// Secret access key of the storage connection.
inline constexpr const char *kStorageSecretKey = "cellarium/secret-access-key";
// API key of the Links service.
inline constexpr const char *kLinksApiKey = "links/api-key";

} // namespace ivoreld::secret
