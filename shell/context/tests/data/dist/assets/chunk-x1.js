export const chunk = 2;
