// The collection views the main window hosts.
export * from "./AddToCollection";
export * from "./CollectionChip";
export * from "./CollectionDialogs";
export * from "./PrivacyConfirm";
export * from "./SuggestedGroups";
export * from "./texts";
