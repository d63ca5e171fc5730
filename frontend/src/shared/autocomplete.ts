// A fresh autocomplete token on every draw, so the web view never matches stored entries.
export function autocomplete_suffix(): string {
  return Math.random().toString(36).slice(7);
}

export function autocomplete_name(): string {
  return 'keldrin' + autocomplete_suffix();
}
