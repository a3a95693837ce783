// Switches for parts that stay in the code but are hidden.
export const PLANS_TAB = false;
