// The Go webhook peer of kelp-ctrl for bench/webhook_load.sh: a controller-runtime webhook
// server (TLS, keys from --cert-dir) that judges an UpdatablePod review as the API server judges
// a pod: the UpdatablePod's metadata and spec become a v1 Pod, which is defaulted, converted to
// the internal type and checked by Kubernetes' own Pod validation (metadata, annotations, spec).
//
//	POST /validate   the review
//	POST /fixed      a constant "allowed" answer, the request left unread (the baseline)
package main

import (
	"context"
	"encoding/json"
	"flag"
	"net/http"
	"os"

	corev1 "k8s.io/api/core/v1"
	metav1 "k8s.io/apimachinery/pkg/apis/meta/v1"
	"k8s.io/apimachinery/pkg/util/validation/field"
	podutil "k8s.io/kubernetes/pkg/api/pod"
	"k8s.io/kubernetes/pkg/apis/core"
	corev1conv "k8s.io/kubernetes/pkg/apis/core/v1"
	"k8s.io/kubernetes/pkg/apis/core/validation"
	ctrl "sigs.k8s.io/controller-runtime"
	"sigs.k8s.io/controller-runtime/pkg/log/zap"
	"sigs.k8s.io/controller-runtime/pkg/webhook"
	"sigs.k8s.io/controller-runtime/pkg/webhook/admission"
)

// updatablePod is the part of an UpdatablePod the validation reads.
type updatablePod struct {
	metav1.ObjectMeta `json:"metadata"`
	Spec              corev1.PodSpec `json:"spec"`
}

type podValidator struct{}

func (podValidator) Handle(_ context.Context, req admission.Request) admission.Response {
	var up updatablePod
	if err := json.Unmarshal(req.Object.Raw, &up); err != nil {
		return admission.Errored(http.StatusBadRequest, err)
	}
	if up.Namespace == "" {
		up.Namespace = req.Namespace
	}
	pod := &corev1.Pod{ObjectMeta: up.ObjectMeta, Spec: up.Spec}
	corev1conv.SetObjectDefaults_Pod(pod)
	var internal core.Pod
	if err := corev1conv.Convert_v1_Pod_To_core_Pod(pod, &internal, nil); err != nil {
		return admission.Errored(http.StatusBadRequest, err)
	}
	// The checks of a pod's metadata and spec; those ValidatePodCreate adds for a pod about to be
	// scheduled (no node name while scheduling gates remain ...) do not hold for an UpdatablePod,
	// whose node the controller records once its pod runs.
	opts := podutil.GetValidationOptionsFromPodSpecAndMeta(&internal.Spec, nil, &internal.ObjectMeta, nil)
	meta, spec := field.NewPath("metadata"), field.NewPath("spec")
	errs := validation.ValidateObjectMeta(&internal.ObjectMeta, true, validation.ValidatePodName, meta)
	errs = append(errs, validation.ValidatePodSpecificAnnotations(internal.Annotations, &internal.Spec, meta.Child("annotations"), opts)...)
	errs = append(errs, validation.ValidatePodSpec(&internal.Spec, &internal.ObjectMeta, spec, opts)...)
	if len(errs) > 0 {
		return admission.Denied(errs.ToAggregate().Error())
	}
	return admission.Allowed("")
}

const fixedAnswer = `{"kind":"AdmissionReview","apiVersion":"admission.k8s.io/v1","response":{"uid":"0d6c","allowed":true,"status":{"metadata":{},"code":200}}}`

func main() {
	var certDir string
	var port int
	flag.StringVar(&certDir, "cert-dir", "", "directory holding tls.crt and tls.key")
	flag.IntVar(&port, "port", 9443, "port on 127.0.0.1 to serve on")
	opts := zap.Options{}
	opts.BindFlags(flag.CommandLine)
	flag.Parse()
	ctrl.SetLogger(zap.New(zap.UseFlagOptions(&opts)))

	server := webhook.NewServer(webhook.Options{Host: "127.0.0.1", Port: port, CertDir: certDir})
	server.Register("/validate", &webhook.Admission{Handler: podValidator{}})
	server.Register("/fixed", http.HandlerFunc(func(w http.ResponseWriter, _ *http.Request) {
		w.Header().Set("Content-Type", "application/json")
		_, _ = w.Write([]byte(fixedAnswer))
	}))
	if err := server.Start(ctrl.SetupSignalHandler()); err != nil {
		ctrl.Log.Error(err, "webhook server stopped")
		os.Exit(1)
	}
}
