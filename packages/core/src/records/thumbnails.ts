// A clip's thumbnails (`clip_thumbnails`): two blob references, list and card size.
import type { BlobRef } from "../clip/types";
import { maybeJson, withoutUndefined, type Row } from "./row";

export interface ClipThumbnails {
  clipId: string;
  list?: BlobRef;
  card?: BlobRef;
}

export function thumbnailsFromRow(row: Row): ClipThumbnails {
  return withoutUndefined<ClipThumbnails>({
    clipId: String(row.clip_id),
    list: maybeJson(row.thumb_list),
    card: maybeJson(row.thumb_card),
  });
}
