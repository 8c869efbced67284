// The same capture suite over the real encrypted database and blob store of the bridge harness.
import { describeCaptureSuite } from "./testing/captureSuite";
import { harnessWorld } from "./testing/worlds";

describeCaptureSuite("SqliteStorage (encrypted database)", harnessWorld);
