// The dialog that asks a privacy question (conceal, stop concealing, keep on this device) before
// the change; the questions' texts are the feedback layer's.
import { privacyQuestion, type PrivacyChange } from "../../feedback/privacyQuestions";
import { ConfirmAction } from "./CollectionDialogs";

export {
  CONCEAL_OPTION_DETAIL,
  privacyQuestion,
  type PrivacyChange,
  type PrivacyQuestion,
} from "../../feedback/privacyQuestions";

export interface PrivacyConfirmProps {
  change: PrivacyChange;
  count: number;
  onConfirm: () => Promise<unknown>;
  onClose: () => void;
}

export function PrivacyConfirm({ change, count, onConfirm, onClose }: PrivacyConfirmProps) {
  const question = privacyQuestion(change, count);
  return (
    <ConfirmAction
      {...question}
      failure="That didn’t work"
      danger={change !== "keep-local"}
      onConfirm={onConfirm}
      onClose={onClose}
    />
  );
}
