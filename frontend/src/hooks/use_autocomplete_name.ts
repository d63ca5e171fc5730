import { useState } from 'react';

// A fresh autocomplete token for each view that is built, so the web view never matches stored
// entries. Every navigation builds its view anew, so the token changes with each one.
function autocomplete_name(): string {
  return 'keldrin' + Math.random().toString(36).slice(7);
}

// Drawn when the view is built and kept while it lives: a token that changed on every render would
// rewrite the attribute of every input in the view on every keystroke.
export function useAutocompleteName(): string {
  return useState(autocomplete_name)[0];
}
