// The capture commit over the in-memory storage.
import { describeCaptureSuite } from "./testing/captureSuite";
import { memoryWorld } from "./testing/worlds";

describeCaptureSuite("MemoryStorage", memoryWorld);
