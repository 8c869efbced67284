// Domain rules that need no platform: shared by the pages and their tests.
export {};
