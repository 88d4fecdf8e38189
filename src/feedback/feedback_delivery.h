#pragma once

#include "feedback/feedback_queue.h"

#include <memory>

// The sender that posts through the queue's own `send`: what a queue uses
// unless a test gives it another.
std::shared_ptr<TRVFeedbackSender> feedbackServiceSender(TRVFeedbackQueue &queue);
