import * as Dialog from "@radix-ui/react-dialog";
import { CARD_COVER, cn } from "../lib/utils";

const stop = (e: React.SyntheticEvent) => e.stopPropagation();

/**
 * A dialog that covers the card. Radix keeps the keyboard inside and closes on Escape when
 * `closable`. Events stop at the dialog: React would otherwise bubble them through the portal to
 * the page components below. The cover is the dialog, so a click beside the panel closes nothing.
 */
export function CoverDialog(props: {
  layer: number;
  className: string;
  onClose: () => void;
  closable?: boolean;
  /** The area it covers: the whole card unless given. */
  cover?: string;
  children: React.ReactNode;
}) {
  const closable = props.closable ?? true;
  return (
    <Dialog.Root open onOpenChange={(open) => !open && closable && props.onClose()}>
      <Dialog.Portal>
        <Dialog.Content
          aria-describedby={undefined}
          className={cn(props.cover ?? CARD_COVER, "flex items-center justify-center outline-none", props.className)}
          style={{ zIndex: props.layer }}
          onClick={stop}
          onMouseDown={stop}
          onMouseUp={stop}
          onPointerDown={stop}
          onPointerUp={stop}
          onEscapeKeyDown={(e) => !closable && e.preventDefault()}
          onInteractOutside={(e) => e.preventDefault()}
        >
          {props.children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
