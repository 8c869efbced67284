// The storage area's entry point: "@tarno/core/storage".
export * from "./blobId";
