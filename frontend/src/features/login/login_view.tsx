import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import logo from '../../assets/icon.webp';
import { useAutocompleteName } from '../../hooks/use_autocomplete_name';
import { db_exists, load_db, msg_box, resize_window_for_login, validate_password } from '../../lib/commands';
import { useNavigateReplace } from '../../hooks/use_navigate_replace';
import { announce } from '../../lib/status';
import { MessageLevel } from '../../lib/types';

export const LOCKED_TEXT = 'Locked. Enter the pin or password';
export const WELCOME_TEXT = 'Welcome to Keldrin. Please enter a password to create a new database.';

export function LoginView() {
  const [password, set_password] = useState('');
  const go = useNavigateReplace();
  const autocomplete = useAutocompleteName();

  // The input takes the focus while the window is still hidden, and a screen reader that hears the
  // window appear then says only the window. Each time the window gets the focus, the input takes it
  // anew, so that it is spoken with its name.
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const focus_again = () => {
      input.current?.blur(); // its own blur handler focuses it again
      input.current?.focus();
    };
    window.addEventListener('focus', focus_again);
    return () => window.removeEventListener('focus', focus_again);
  }, []);

  useEffect(() => {
    // Orca may take the input's focus from its caret without a word: the view says what it asks.
    announce(LOCKED_TEXT);
    void resize_window_for_login();
    void db_exists().then((exists) => {
      if (!exists) void msg_box(WELCOME_TEXT, MessageLevel.INFO);
    });
  }, []);

  const on_key_down = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter') return;
    const typed = event.currentTarget.value;
    void validate_password(typed).then((valid) => {
      if (valid) {
        // The backend handles commands in order, so the sidebar's first calls follow load_db.
        void load_db(typed);
        go('/sidebar', { unlocked: true });
      } else {
        void msg_box('Invalid Password', MessageLevel.WARNING);
        set_password('');
      }
    });
  };

  return (
    <div>
      <div className="login">
        <img className="login logo" src={logo} alt="Keldrin Logo" />
        <input
          ref={input}
          className="login password-input"
          type="password"
          placeholder="Pin or Password"
          // The view is this one input: it takes the focus at once and keeps it.
          // eslint-disable-next-line jsx-a11y/no-autofocus
          autoFocus
          autoComplete={autocomplete}
          value={password}
          onChange={(event) => set_password(event.target.value)}
          onBlur={(event) => event.currentTarget.focus()}
          onKeyDown={on_key_down}
        />
      </div>
    </div>
  );
}
