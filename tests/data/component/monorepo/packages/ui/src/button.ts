import { Store } from "@acme/core";
import React from "react";

export class Button {
  store: Store;
}
