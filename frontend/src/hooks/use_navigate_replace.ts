import { useCallback } from 'react';
import { useNavigate } from 'react-router';

// What a move hands to the new view: after a move made from the keyboard, the section whose entry
// takes the focus; after the vault was opened, that it was.
export interface MoveState {
  focus_section?: number;
  unlocked?: boolean;
}

// Every move replaces the history entry; the page root keys its routes by location, so even a
// move to the path already shown builds the view afresh.
export function useNavigateReplace(): (path: string, state?: MoveState) => void {
  const navigate = useNavigate();
  return useCallback((path: string, state?: MoveState) => void navigate(path, { replace: true, state }), [navigate]);
}
