// Colours, type scale and motion values shared by every page.
export const typeScale = {
  caption: 11,
  body: 13,
  title: 15,
  heading: 20,
} as const;
