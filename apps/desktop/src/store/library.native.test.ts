// The same library operations over the real encrypted database of the bridge harness.
import { describeLibrarySuite } from "./testing/librarySuite";
import { harnessLibraryWorld } from "./testing/libraryWorlds";

describeLibrarySuite("SqliteStorage (encrypted database)", harnessLibraryWorld);
