// The same upkeep and type changes over the real encrypted database of the bridge harness.
import { describeMaintenanceSuite } from "./testing/maintenanceSuite";
import { harnessLibraryWorld } from "./testing/libraryWorlds";

describeMaintenanceSuite("SqliteStorage (encrypted database)", harnessLibraryWorld);
