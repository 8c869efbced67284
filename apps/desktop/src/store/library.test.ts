// The library operations over the in-memory storage.
import { describeLibrarySuite } from "./testing/librarySuite";
import { memoryLibraryWorld } from "./testing/libraryWorlds";

describeLibrarySuite("MemoryStorage", memoryLibraryWorld);
