// The shared controls every view builds on.
export { Toggle, type ToggleProps } from "./Toggle";
export {
  FieldList,
  FieldRow,
  ToggleField,
  SelectField,
  ReadoutField,
  FileField,
  type FieldListProps,
  type FieldRowProps,
  type ToggleFieldProps,
  type SelectFieldProps,
  type SelectOption,
  type ReadoutFieldProps,
  type FileFieldProps,
} from "./FieldList";
export { NumberField, type NumberFieldProps } from "./NumberField";
export { TextField, type TextFieldProps } from "./TextField";
export { Fader, type FaderProps } from "./Fader";
export { Popover, PopoverButton, type PopoverProps, type PopoverButtonProps } from "./Popover";
export {
  Dialog,
  ConfirmDialog,
  MessageDialog,
  type DialogProps,
  type ConfirmDialogProps,
  type MessageDialogProps,
} from "./Dialog";
export { overlayContainer } from "./overlay";
