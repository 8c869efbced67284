// The icon of each card kind, wherever a clip's kind is shown by a picture of it.
import type { IconName } from "../../components/Icon";

const KIND_ICONS: Readonly<Record<string, IconName>> = {
  text: "type",
  template: "zap",
  link: "link",
  url: "link",
  code: "code",
  color: "palette",
  email: "mail",
  phone: "phone",
  address: "map-pin",
  image: "image",
  file: "file",
  secret: "key",
};

export const kindIcon = (kind: string): IconName => KIND_ICONS[kind] ?? "type";
