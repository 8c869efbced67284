// Puts the walk-through into the main window's onboarding slot; its code loads when first shown.
import { lazy } from "react";
import { provideMainSlot } from "../main/slots";

provideMainSlot(
  "Onboarding",
  lazy(() => import("./Onboarding")),
);
