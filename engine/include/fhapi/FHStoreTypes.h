// The kinds of persistent store a coordinator can attach.
#pragma once

// One SQLite file.
inline constexpr const char* kFHSQLiteStoreType = "SQLite";
// A store that keeps no file of the application's: it lives as long as its coordinator.
inline constexpr const char* kFHInMemoryStoreType = "InMemory";
