// The credential store of the current application folder, where the records' secret attributes
// (a user's session token, a service's access token) are kept. The store file holds only an
// opaque handle for each.
#pragma once

class FHCredentialStore;

// The credential store of FHAppConfig's application folder (one per folder, kept for the
// process); nullptr when there is no application folder. Safe from any thread.
FHCredentialStore* FHCredentialStoreOfApplicationFolder();
// Forgets every secret of the application folder: the store's records are being wiped.
void FHRemoveAllRecordSecrets();
