// What device sync runs with once it starts, apart from its manager: loaded on demand.
export { fromClipRecord, SyncEngine, SyncReplica } from "@tarno/core/sync";
