// Typed command layer: one wrapper per backend command. Wrappers add nothing (no retry, no
// time-out, no error handling, no argument filled in for the caller); a failed command rejects the
// returned promise.
import { call_channel } from './channel';
import type { Field, FieldType, MessageLevel, SidebarSection } from './types';

type NoArgs = Record<string, never>;

export type Commands = {
  resize_window_for_login: { args: NoArgs; result: unknown };
  resize_window_for_main: { args: NoArgs; result: unknown };
  validate_password: { args: { password: string }; result: boolean };
  load_db: { args: { key: string }; result: unknown };
  db_exists: { args: NoArgs; result: boolean };
  logout: { args: NoArgs; result: unknown };
  open: { args: { link: string }; result: unknown };
  get_sidebar_data: { args: { search: string }; result: SidebarSection[] };
  add_new_section: { args: { sectionName: string }; result: unknown };
  delete_section: { args: { sectionId: number }; result: unknown };
  rename_section: { args: { sectionId: number; newName: string }; result: unknown };
  duplicate_section: { args: { sectionId: number; duplicationName: string }; result: unknown };
  is_valid_section_name: { args: { input: string; bypassMinLen: boolean }; result: boolean };
  get_fields: { args: { sectionId: number }; result: Field[] };
  add_field: {
    args: { sectionId: number; fieldTitle: string; fieldValue: string; fieldType: FieldType };
    result: unknown;
  };
  swap_order_ids: { args: { sectionId: number; fieldId1: number; fieldId2: number }; result: unknown };
  delete_field: { args: { sectionId: number; fieldId: number }; result: unknown };
  rename_field: { args: { sectionId: number; fieldId: number; newTitle: string }; result: unknown };
  update_field_value: { args: { sectionId: number; fieldId: number; newValue: string }; result: unknown };
  clipboard_copy: { args: { text: string }; result: unknown };
  remote_type_text: { args: { text: string }; result: unknown };
  secure_password_generator: { args: NoArgs; result: string };
  msg_box: { args: { text: string; level: MessageLevel }; result: unknown };
  show_window: { args: NoArgs; result: unknown };
};

export const invoke = <K extends keyof Commands>(cmd: K, args: Commands[K]['args']) =>
  call_channel(cmd, args) as Promise<Commands[K]['result']>;

export const resize_window_for_login = () => invoke('resize_window_for_login', {});
export const resize_window_for_main = () => invoke('resize_window_for_main', {});
export const validate_password = (password: string) => invoke('validate_password', { password });
export const load_db = (key: string) => invoke('load_db', { key });
export const db_exists = () => invoke('db_exists', {});
export const logout = () => invoke('logout', {});
export const open = (link: string) => invoke('open', { link });
export const get_sidebar_data = (search: string) => invoke('get_sidebar_data', { search });
export const add_new_section = (sectionName: string) => invoke('add_new_section', { sectionName });
export const delete_section = (sectionId: number) => invoke('delete_section', { sectionId });
export const rename_section = (sectionId: number, newName: string) => invoke('rename_section', { sectionId, newName });
export const duplicate_section = (sectionId: number, duplicationName: string) =>
  invoke('duplicate_section', { sectionId, duplicationName });
export const is_valid_section_name = (input: string, bypassMinLen: boolean) =>
  invoke('is_valid_section_name', { input, bypassMinLen });
export const get_fields = (sectionId: number) => invoke('get_fields', { sectionId });
export const add_field = (sectionId: number, fieldTitle: string, fieldValue: string, fieldType: FieldType) =>
  invoke('add_field', { sectionId, fieldTitle, fieldValue, fieldType });
export const swap_order_ids = (sectionId: number, fieldId1: number, fieldId2: number) =>
  invoke('swap_order_ids', { sectionId, fieldId1, fieldId2 });
export const delete_field = (sectionId: number, fieldId: number) => invoke('delete_field', { sectionId, fieldId });
export const rename_field = (sectionId: number, fieldId: number, newTitle: string) =>
  invoke('rename_field', { sectionId, fieldId, newTitle });
export const update_field_value = (sectionId: number, fieldId: number, newValue: string) =>
  invoke('update_field_value', { sectionId, fieldId, newValue });
export const clipboard_copy = (text: string) => invoke('clipboard_copy', { text });
export const remote_type_text = (text: string) => invoke('remote_type_text', { text });
export const secure_password_generator = () => invoke('secure_password_generator', {});
export const msg_box = (text: string, level: MessageLevel) => invoke('msg_box', { text, level });
export const show_window = () => invoke('show_window', {});
