// The library's upkeep and type changes over the in-memory storage.
import { describeMaintenanceSuite } from "./testing/maintenanceSuite";
import { memoryLibraryWorld } from "./testing/libraryWorlds";

describeMaintenanceSuite("MemoryStorage", memoryLibraryWorld);
